// Fixture and helpers for tests that fill the class registry and the
// component configuration.
#pragma once

#include <vector>

#include "wqtest_util.h"

namespace wqtest {

// Forgets the registry and the configuration after each test (before the
// live counts are compared: the store holds strings and values).
class HostTest : public Test {
protected:
    void TearDown() override
    {
        WqHostReset();
        Test::TearDown();
    }
};

// A registered class whose factory hands out one FakeObject and records how
// it was called.
struct FakeClass {
    FakeObject object;
    int calls = 0;
    IWqUnknown* lastOuter = nullptr;
    IID lastIid = GUID_NULL;

    static WQRESULT Create(void* context, IWqUnknown* outer, const IID* iid, void** out)
    {
        FakeClass* self = static_cast<FakeClass*>(context);
        ++self->calls;
        self->lastOuter = outer;
        self->lastIid = *iid;
        return self->object.QueryInterface(*iid, out);
    }
};

// Owns the configuration object of one key (null when the query fails).
class Config {
public:
    explicit Config(const WQCHAR* key)
    {
        Str k(key);
        if (WQ_FAILED(WqQueryComponentConfiguration(&GUID_NULL, k.get(), &m_cfg))) {
            m_cfg = nullptr;
        }
    }
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    ~Config() { reset(); }

    void reset()
    {
        if (m_cfg != nullptr) {
            m_cfg->Release();
            m_cfg = nullptr;
        }
    }
    IWqComponentConfiguration* get() const { return m_cfg; }
    IWqComponentConfiguration* operator->() const { return m_cfg; }

private:
    IWqComponentConfiguration* m_cfg = nullptr;
};

// The value of one named parameter as type `vt` (empty default).
inline WQRESULT ParamValue(IWqConfigurationParameters* params, const WQCHAR* name, uint16_t vt,
                           WQVARIANT* out)
{
    Str n(name);
    IWqConfigurationParameter* p = nullptr;
    WQRESULT hr = params->GetParameter(n.get(), &p);
    if (WQ_SUCCEEDED(hr)) {
        hr = p->GetValue(Empty(), vt, out);
        p->Release();
    }
    return hr;
}

}  // namespace wqtest
