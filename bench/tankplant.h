// A plant of tanks for the node-read benchmarks, the name lists that
// ReadNodes takes, and the plant-model source of a runtime over such a plant.
//
//   lumora_bench::SourceSetup setup(lumora_bench::PlantOfTanks(100));
//   lumora_bench::ListPool lists(100);
//   lists.Fill(calls);  ... setup.source->ReadNodes(*lists.Take(), ...) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/wqinterfaceptr.h"
#include "hmigfx/cpmsource.h"
#include "memruntime/memruntime.h"
#include "wqcore/wqcore.h"

namespace lumora_bench {

// A plant of `count` tanks, "Tank1" to "Tank<count>", each at the top of
// one view.
inline std::string PlantOfTanks(size_t count)
{
    std::string xml = R"(<plant localSystem="Plant1"><system name="Plant1" id="1">)"
                      R"(<nodeType name="Tank"><property name="Level" type="int32"/></nodeType>)"
                      R"(<view name="Production"/>)";
    for (size_t i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        xml += "<node id=\"" + std::to_string(10 + i) + "\" name=\"Tank" + n +
               "\" type=\"Tank\"><path view=\"Production\">Tank" + n + "</path></node>";
    }
    xml += "</system></plant>";
    return xml;
}

// An array of strings naming Tank1 to Tank<count>.
inline WQVARIANT TankList(size_t count)
{
    WQVARIANT v;
    WqVariantInit(&v);
    const WQSAFEARRAYBOUND bound = {static_cast<uint32_t>(count), 0};
    WQSAFEARRAY* array = WqSafeArrayCreate(WQVT_STR, 1, &bound);
    for (size_t i = 0; i < count; ++i) {
        const std::wstring name = L"Tank" + std::to_wstring(i + 1);
        WQSTR text = WqCreateString(name.c_str());
        const int32_t index = static_cast<int32_t>(i);
        WqSafeArrayPutElement(array, &index, text);
        WqDestroyString(text);
    }
    v.vt = WQVT_ARRAY | WQVT_STR;
    v.parray = array;
    return v;
}

// A plant-model source of a runtime over `plantXml`; null (with the reason
// in `*error`) when it cannot be had.
struct SourceSetup {
    std::unique_ptr<MemRuntime::Runtime> runtime;
    CWqInterfacePtr<HmiGfx::ICpmSource> source;
    std::string error;

    explicit SourceSetup(const std::string& plantXml)
    {
        runtime = MemRuntime::Runtime::StartFromText(plantXml, {}, &error);
        if (runtime == nullptr) {
            return;
        }
        if (WQ_FAILED(runtime->CreateInstance(MemRuntime::Source::Cpm, HmiGfx::IID_ICpmSource,
                                              reinterpret_cast<void**>(source.receive())))) {
            error = "no plant-model source";
        }
    }
};

// Fresh name lists that requests consume, made outside the timing.
class ListPool {
public:
    explicit ListPool(size_t nodes) : m_master(TankList(nodes)) {}
    ~ListPool()
    {
        for (WQVARIANT& v : m_lists) {
            WqVariantClear(&v);
        }
        WqVariantClear(&m_master);
    }
    ListPool(const ListPool&) = delete;
    ListPool& operator=(const ListPool&) = delete;

    void Fill(int count)
    {
        while (m_lists.size() < static_cast<size_t>(count)) {
            WQVARIANT copy;
            WqVariantInit(&copy);
            WqVariantCopy(&copy, &m_master);
            m_lists.push_back(copy);
        }
    }
    // The next list; the request clears it.
    WQVARIANT* Take()
    {
        m_taken.push_back(m_lists.back());
        m_lists.pop_back();
        return &m_taken.back();
    }
    // Drops what the requests cleared.
    void Reset() { m_taken.clear(); }
    const WQVARIANT& Master() const { return m_master; }

private:
    WQVARIANT m_master;
    std::vector<WQVARIANT> m_lists;
    std::vector<WQVARIANT> m_taken;
};

}  // namespace lumora_bench
