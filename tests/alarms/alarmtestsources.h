// A system source that records every GetNames call and names references
// from a table, for the alarm-side unit tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakesources.h"
#include "values.h"

namespace lumora_test {

class RecordingSystemSource final : public FakeSystemSource {
public:
    // Names answers in full, Refuse fails, NullNames succeeds without a list, Short loses the last
    // name, and NotText has the right length but holds references.
    enum class Answer { Names, Refuse, NullNames, Short, NotText };

    struct Request {
        uint32_t kind;
        std::vector<std::wstring> refs;  // RefText of each element, "-" for a non-reference
    };

    // Builds the full answer first and spoils it afterwards as `answer` demands. The request is
    // recorded before that, so refused calls are counted too.
    WQRESULT GetNames(uint32_t kind, IWqArrayVariant* refs, IWqArrayVariant** names) override
    {
        Request r{kind, {}};
        std::vector<TVar> out;
        uint32_t count = 0;
        refs->Count(&count);
        for (uint32_t i = 0; i < count; ++i) {
            TVar e;
            refs->ElementAt(i, &e.v);
            if (e.v.vt != WQVT_REF) {
                r.refs.push_back(L"-");
                // An empty placeholder keeps the following names at the index of their reference.
                out.push_back(TVar());
                continue;
            }
            const std::wstring key = RefText(*e.v.refVal);
            r.refs.push_back(key);
            auto it = table.find(key);
            out.push_back(it == table.end() ? TVar() : Str(it->second.c_str()));
        }
        {
            // Covers only the record. `table` and `answer` are read without the lock, so they must
            // be set before calls can arrive.
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(std::move(r));
        }
        switch (answer) {
            case Answer::Refuse:
                return WQ_E_FAIL;
            case Answer::NullNames:
                *names = nullptr;
                return WQ_S_OK;
            case Answer::Short:
                if (!out.empty()) {
                    // Guarded because pop_back on an empty vector is undefined.
                    out.pop_back();
                }
                break;
            case Answer::NotText:
                for (TVar& o : out) {
                    o = RefVar(REF{{1, 2, 3, 4, 5, 6}});
                }
                break;
            case Answer::Names:
                break;
        }
        *names = NewListOf(std::move(out));
        return WQ_S_OK;
    }

    // Keys must come from RefText; a reference not listed gets an empty element.
    std::map<std::wstring, std::wstring> table;  // RefText -> name
    Answer answer = Answer::Names;
    std::mutex mutex;
    std::vector<Request> requests;  // guarded by mutex
};

}  // namespace lumora_test
