// Alarm data conversion: the attribute key table, the naming of references
// through a recording system source, and the batches' lists with their
// column faults.
#include "alarms/onalarmdata.h"

#include <gtest/gtest.h>

#include "alarmtestsources.h"
#include "framework/resultcodes.h"
#include "livecounts.h"
#include "values.h"

namespace {

using namespace lumora_test;
using CCLumora::COnAlarmData;
using CCLumora::COnAlarmDataRecord;
using CCLumora::CreateAlarmAttributeMap;

// A variant with the type code `vt` over `array` (which it then owns).
TVar Tagged(uint16_t vt, TVar array)
{
    TVar out;
    out.v = array.v;
    out.v.vt = vt;
    // The array pointer now sits in both variants. Resetting the source without freeing leaves
    // `out` as the single owner, so the array is not released twice.
    WqVariantInit(&array.v);
    return out;
}

// A variant whose type code promises an array while the array pointer is null. It lets the tests
// tell a check of the type code from a check of the array itself.
TVar NullArray(uint16_t vt)
{
    TVar out;
    out.v.vt = vt;
    out.v.parray = nullptr;
    return out;
}

// Outcome of one conversion: the map and the code it came with. The accessors dereference `map`
// without a check, so a test asserts `result` before it calls them.
struct Map {
    Ptr<IWqMapStringToVariant> map;
    // Starts as a failure, so a Map that was never filled cannot pass for a successful conversion.
    WQRESULT result = WQ_E_FAIL;

    // The call's own result is dropped; `has` starts as false, so a call that writes nothing reads
    // as "key absent".
    bool Has(const wchar_t* key) const
    {
        bool has = false;
        TStr name(key);
        map->HasKey(name.s, &has);
        return has;
    }
    // Hands the caller a variant of its own. The result of GetValue is not passed on, so a test
    // that cares about absence asks Has instead.
    TVar Value(const wchar_t* key) const
    {
        TVar out;
        TStr name(key);
        map->GetValue(name.s, &out.v);
        return out;
    }
    uint32_t Size() const
    {
        uint32_t n = 0;
        map->Count(&n);
        return n;
    }
};

// Runs one conversion and keeps its code beside the map. With `names` left null there is no system
// source to ask, and with `filter` left null no value can be rejected.
Map MakeMap(const TVar& ids, const TVar& values, RecordingSystemSource* names = nullptr,
            const CCLumora::AlarmAttributeFilter& filter = nullptr)
{
    Map m;
    m.result = CreateAlarmAttributeMap(
        ids.v, values.v, CWqInterfacePtr<HmiGfx::ISystemSource>(names), m.map.Out(), filter);
    return m;
}

class AlarmDataTest : public LiveCountTest {
protected:
    void SetUp() override
    {
        // The attribute keys are made once and kept: made before the count.
        {
            // Two empty lists are enough to make the keys. The inner scope destroys the lists
            // again before the base class starts counting.
            const TVar ids = I4List({});
            const TVar values = VarListOf({});
            CreateAlarmAttributeMap(ids.v, values.v, nullptr, nullptr);
        }
        LiveCountTest::SetUp();
    }
};

// Converts one id at a time with the value 1000 + id, so a value stored under the wrong key shows.
// Ids 16 to 24, 43 and 63 are left out here because their values are not stored unchanged; other
// tests cover them.
TEST_F(AlarmDataTest, KeyTable)
{
    const struct {
        int32_t id;
        const wchar_t* key;  // null: no key
    } rows[] = {
        {1, L"InstanceID"},
        {2, L"RaiseTime"},
        {3, L"AcknowledgmentTime"},
        {4, L"ClearTime"},
        {5, L"ResetTime"},
        {6, L"State"},
        {7, L"TextColor"},
        {8, L"BackColor"},
        {9, L"Flashing"},
        {10, L"EventText"},
        {11, L"SourceType"},
        {12, L"AlarmClassName"},
        {13, L"StateMachine"},
        {14, L"Priority"},
        {15, L"AlarmParameterValues"},
        {29, L"InfoText"},
        {31, L"Origin"},
        {32, L"Area"},
        {33, L"LoopInAlarm"},
        {35, L"SuppressionState"},
        {36, L"ModificationTime"},
        {40, L"Value"},
        {41, L"ValueQuality"},
        {42, L"ValueLimit"},
        {44, L"HostName"},
        {45, L"UserName"},
        {46, L"StateText"},
        {59, L"ChangeReason"},
        {61, L"AlarmClassSymbol"},
        {62, L"SystemSeverity"},
        {64, L"DeadBand"},
        {67, L"ID"},
        {68, L"SourceID"},
        {70, L"NotificationReason"},
        {71, L"Name"},
        {73, L"AlarmGroupID"},
        {0, nullptr},
        {25, nullptr},
        {26, nullptr},
        {27, nullptr},
        {28, nullptr},
        {30, nullptr},
        {34, nullptr},
        {37, nullptr},
        {39, nullptr},
        {47, nullptr},
        {48, nullptr},
        {58, nullptr},
        {60, nullptr},
        {65, nullptr},
        {66, nullptr},
        {69, nullptr},
        {72, nullptr},
        {74, nullptr},
        {-1, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const Map m = MakeMap(I4List({row.id}), VarList(I4(1000 + row.id)));
        ASSERT_EQ(WQ_S_OK, m.result);
        EXPECT_TRUE(m.Has(L"AlarmText"));
        // "AlarmText" is present whatever the id. Id 6 therefore gives two entries, "AlarmText"
        // and "State" with 1006, while id 25 gives "AlarmText" alone.
        EXPECT_EQ(row.key ? 2u : 1u, m.Size());
        if (row.key) {
            EXPECT_EQ(WQVT_I4, m.Value(row.key).v.vt);
            EXPECT_EQ(1000 + row.id, m.Value(row.key).v.lVal);
        }
        EXPECT_EQ(row.key,
                  CCLumora::AlarmAttributeKey(static_cast<uint32_t>(row.id)) ? row.key : nullptr);
    }
}

TEST_F(AlarmDataTest, TextsRepeatsFiltersAndWrongTypes)
{
    // The text ids fill the nine "AlarmText" places; the rest stay empty.
    Map m = MakeMap(I4List({16, 24}), VarList(Str(L"first"), Str(L"ninth")));
    ASSERT_EQ(WQ_S_OK, m.result);
    // The place in the array is the id minus 16: id 16 fills element 0 and id 24 fills element 8.
    // Element 4 belongs to id 20, which was not sent, so it stays empty.
    TVar texts = m.Value(L"AlarmText");
    ASSERT_EQ(0x2030, texts.v.vt);
    ASSERT_EQ(9u, Count(texts.v));
    EXPECT_EQ(L"first", Text(At(texts.v, 0).v));
    EXPECT_EQ(L"ninth", Text(At(texts.v, 8).v));
    EXPECT_EQ(WQVT_EMPTY, At(texts.v, 4).v.vt);

    // A later value of one id wins; an id without a value is skipped.
    m = MakeMap(I4List({6, 6, 14}), VarList(I4(1), I4(2)));
    ASSERT_EQ(WQ_S_OK, m.result);
    // Ids and values pair up by position: 6 gets 1, then 6 gets 2 and replaces it. Id 14 is third
    // in a list with two values, so "Priority" never appears.
    EXPECT_EQ(2, m.Value(L"State").v.lVal);
    EXPECT_FALSE(m.Has(L"Priority"));

    // A filter that rejects gives no map; with a filter NotificationReason
    // is not stored.
    m = MakeMap(I4List({6}), VarList(I4(1)), nullptr,
                [](uint32_t, const WQVARIANT&) { return false; });
    // Rejection has a code of its own, distinct from the invalid argument code, so a caller can
    // tell a filtered alarm from a malformed one.
    EXPECT_EQ(ALARMDATA_E_FILTERED, m.result);
    EXPECT_FALSE(m.map);
    m = MakeMap(I4List({70, 6}), VarList(I4(2), I4(1)), nullptr,
                [](uint32_t, const WQVARIANT&) { return true; });
    // The filter accepts both values, so the missing key comes from the presence of a filter and
    // not from its answer. KeyTable shows id 70 being stored when there is none.
    ASSERT_EQ(WQ_S_OK, m.result);
    EXPECT_FALSE(m.Has(L"NotificationReason"));
    EXPECT_TRUE(m.Has(L"State"));

    // Both the type code and the array behind it have to fit. The rows tagged over another array
    // carry the right code with the wrong elements, so a check of the code alone would let them
    // through.
    const struct {
        const char* what;
        TVar ids;
        TVar values;
    } wrong[] = {
        {"ids of 0x2008", UI4List({6}), VarList(I4(1))},
        {"ids tagged 0x2004 over strings", Tagged(0x2004, StrList({L"6"})), VarList(I4(1))},
        {"ids tagged 0x2004 over no array", NullArray(0x2004), VarList(I4(1))},
        {"values of strings", I4List({6}), StrList({L"x"})},
        {"values tagged 0x2030 over numbers", I4List({6}), Tagged(0x2030, I4List({1}))},
        {"values tagged 0x2030 over no array", I4List({6}), NullArray(0x2030)},
        {"no ids", TVar(), VarList(I4(1))},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.what);
        // A fresh pointer for every row, so a map found here could only come from this call.
        Ptr<IWqMapStringToVariant> untouched;
        EXPECT_EQ(WQ_E_INVALIDARG,
                  CreateAlarmAttributeMap(w.ids.v, w.values.v, nullptr, untouched.Out()));
        EXPECT_FALSE(untouched);
    }
}

TEST_F(AlarmDataTest, ReferencesAreNamedThroughTheSystemSource)
{
    const REF tag{{1, 11, 2, 1, 0, 0}};
    const REF node{{1, 11, 1, 0, 0, 0}};
    const REF connection{{1, 1, 5, 0, 0, 0}};
    // Differs from `connection` in the second number alone, which is what decides whether the
    // source is asked for a name.
    const REF connectionWithoutNumber{{1, 0, 5, 0, 0, 0}};
    const REF unknown{{9, 9, 9, 0, 0, 0}};
    // The ways the source may answer, with the text expected for the tag and for the node. Every
    // answer but Names has to behave like "no name", without failing the conversion.
    const struct {
        RecordingSystemSource::Answer answer;
        const wchar_t* tag;
        const wchar_t* node;
    } answers[] = {
        {RecordingSystemSource::Answer::Names, L"Plant1::Tank1.Level", L"Plant1::Tank1"},
        {RecordingSystemSource::Answer::Refuse, L"", L""},
        {RecordingSystemSource::Answer::NullNames, L"", L""},
        {RecordingSystemSource::Answer::Short, L"", L""},
        {RecordingSystemSource::Answer::NotText, L"", L""},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(static_cast<int>(a.answer));
        Ptr<RecordingSystemSource> names(new RecordingSystemSource());
        names->table = {{RefText(tag), L"Plant1::Tank1.Level"},
                        {RefText(node), L"Plant1::Tank1"},
                        {RefText(connection), L"Plant1::PLC_North"}};
        names->answer = a.answer;
        const Map m = MakeMap(
            I4List({43, 15, 63}),
            VarList(RefVar(tag), VarList(I4(5), RefVar(node), RefVar(REF{}), RefVar(unknown)),
                    RefVar(connectionWithoutNumber)),
            names.get());
        ASSERT_EQ(WQ_S_OK, m.result);
        // "Tag" is text even when no name was found: it becomes an empty string, unlike a
        // parameter, which keeps its reference.
        EXPECT_EQ(WQVT_STR, m.Value(L"Tag").v.vt);
        EXPECT_EQ(a.tag, Text(m.Value(L"Tag").v));
        TVar params = m.Value(L"AlarmParameterValues");
        ASSERT_EQ(0x2030, params.v.vt);
        ASSERT_EQ(4u, Count(params.v));
        EXPECT_EQ(5, At(params.v, 0).v.lVal);
        // A reference that gets a name becomes the name; one that gets none
        // stays the reference.
        if (*a.node != L'\0') {
            EXPECT_EQ(WQVT_STR, At(params.v, 1).v.vt);
            EXPECT_EQ(a.node, Text(At(params.v, 1).v));
        } else {
            EXPECT_EQ(RefText(node), RefText(RefIn(At(params.v, 1).v)));
        }
        EXPECT_EQ(WQVT_REF, At(params.v, 2).v.vt) << "an all-zero reference stays";
        // This reference is not in the table, so it stays a reference even when the source does
        // answer with names.
        EXPECT_EQ(RefText(unknown), RefText(RefIn(At(params.v, 3).v)));
        // A connection whose second number is 0 is not asked for.
        EXPECT_EQ(WQVT_STR, m.Value(L"Connection").v.vt);
        EXPECT_EQ(L"", Text(m.Value(L"Connection").v));
        // One request for the tag and two for the parameters `node` and `unknown`. The number 5,
        // the all-zero reference and the connection with second number 0 cause none, which makes 1
        // + 2 = 3.
        ASSERT_EQ(3u, names->requests.size());
        for (const auto& r : names->requests) {
            EXPECT_EQ(0u, r.kind);
            EXPECT_EQ(1u, r.refs.size());
        }
        EXPECT_EQ(RefText(tag), names->requests[0].refs[0]);
    }

    Ptr<RecordingSystemSource> names(new RecordingSystemSource());
    names->table = {{RefText(connection), L"Plant1::PLC_North"}};
    // Here the connection's second number is 1, so it is looked up. The empty value for id 43
    // still yields a string under "Tag" but no request, which leaves one request in total.
    const Map m = MakeMap(I4List({63, 43}), VarList(RefVar(connection), TVar()), names.get());
    EXPECT_EQ(L"Plant1::PLC_North", Text(m.Value(L"Connection").v));
    EXPECT_EQ(WQVT_STR, m.Value(L"Tag").v.vt);
    ASSERT_EQ(1u, names->requests.size());
    // Connections are requested with kind 20, whereas the tag and the parameters above went out
    // with kind 0.
    EXPECT_EQ(20u, names->requests[0].kind);
    // A single value that is not an array is stored as it is.
    const Map single = MakeMap(I4List({15}), VarList(RefVar(connection)), names.get());
    // The source knows a name for this very reference, yet it stays a reference: parameters are
    // named as elements of an array.
    EXPECT_EQ(WQVT_REF, single.Value(L"AlarmParameterValues").v.vt);
}

// One alarm per name, its "Name" attribute the name.
struct Batch {
    // Defaults for a batch that is accepted whole. The columns are parallel, so index 1 means
    // alarm B, system Plant2 and error -5 together; a test spoils one column and leaves the rest
    // as they are.
    TVar status = UI4(0);
    TVar systemNames = StrList({L"Plant1", L"Plant2", L"Plant1"});
    TVar events =
        RefList({REF{{1, 1, 4, 1, 0, 0}}, REF{{2, 2, 4, 1, 0, 0}}, REF{{1, 3, 4, 1, 0, 0}}});
    TVar ids = VarList(I4List({71}), I4List({71}), I4List({71}));
    TVar values = VarList(VarList(Str(L"A")), VarList(Str(L"B")), VarList(Str(L"C")));
    // Three different numbers, one of them negative, so a row that slips out of line or loses its
    // sign is noticed.
    TVar errors = I4List({0, -5, 7});

    // Passes the columns without giving them away, so the same batch can be added more than once.
    WQRESULT AddTo(COnAlarmData& data) const
    {
        return data.AddAlarmData(status.v, systemNames.v, events.v, ids.v, values.v, errors.v);
    }
};

// A delivery turned into plain strings, so a whole expected result can be compared at once.
// `count` is the number reported by the collection and can be larger than the number of rows.
struct Delivered {
    uint32_t count = 0;
    std::vector<std::wstring> names;    // the "Name" of each alarm
    std::vector<std::wstring> systems;  // "-" for an empty value
    std::vector<std::wstring> errors;   // the number, "-" for an empty value
};

// Takes everything out of `data` and reads it back row by row. The collection is empty afterwards,
// so a second call on it reports nothing.
Delivered Deliver(COnAlarmData& data)
{
    Delivered d;
    WQVARIANT args[3];
    for (WQVARIANT& a : args) {
        WqVariantInit(&a);
    }
    data.GetCallbackArguments(&d.count, args);
    TVar errors, systems, alarms;
    // The argument block arrives in the order errors, systems, alarms. Moving the raw variants
    // into TVars makes this function their owner, so they are released on the early return as
    // well.
    errors.v = args[0];
    systems.v = args[1];
    alarms.v = args[2];
    if (d.count == 0) {
        return d;
    }
    EXPECT_EQ(0x2030, errors.v.vt);
    EXPECT_EQ(Count(errors.v), Count(systems.v));
    EXPECT_EQ(Count(errors.v), Count(alarms.v));
    // Runs over the array and not up to `d.count`, which also includes rows that were dropped: a
    // batch of three with one bad id list reports 3 but delivers two alarms.
    for (uint32_t i = 0; i < Count(alarms.v); ++i) {
        TVar alarm = At(alarms.v, i);
        EXPECT_EQ(WQVT_UNKNOWN, alarm.v.vt);
        TVar name;
        TStr key(L"Name");
        // An alarm travels as an object pointer that is in fact its attribute map. An alarm
        // without a "Name" ends up as an empty string in the list.
        static_cast<IWqMapStringToVariant*>(alarm.v.punkVal)->GetValue(key.s, &name.v);
        d.names.push_back(Text(name.v));
        TVar system = At(systems.v, i);
        d.systems.push_back(system.v.vt == WQVT_STR ? Text(system.v) : L"-");
        TVar error = At(errors.v, i);
        d.errors.push_back(error.v.vt == WQVT_I4 ? std::to_wstring(error.v.lVal) : L"-");
    }
    return d;
}

// True when no value in `v` (at any depth of arrays of variants) is by
// reference.
bool HoldsOnlyValues(const WQVARIANT& v)
{
    // The flag is tested before the array code, because an array passed by reference carries both
    // and must be refused.
    if ((v.vt & WQVT_BYREF) != 0) {
        return false;
    }
    // Other arrays have no variants inside that could be references, so there is nothing further
    // to descend into.
    if (v.vt != (WQVT_ARRAY | WQVT_VARIANT)) {
        return true;
    }
    for (uint32_t i = 0; i < Count(v); ++i) {
        if (!HoldsOnlyValues(At(v, i).v)) {
            return false;
        }
    }
    return true;
}

TEST_F(AlarmDataTest, TheMapKeepsNoPointerIntoTheBatch)
{
    // The batch's storage: values that the map's values must not refer to.
    TStr text(L"kept");
    // A variant by reference points at the handle variable, not at the text, so this variable has
    // to outlive the variants built from it. The same goes for `listArray`.
    WQSTR textHandle = text.s;
    TVar inner = Str(L"inner");
    TVar list = VarList(I4(7), Str(L"listed"));
    WQSAFEARRAY* listArray = list.v.parray;
    const struct {
        const char* what;
        int32_t id;
        const wchar_t* key;
        std::function<TVar()> value;
        std::wstring expected;  // Text of the stored value, or of its element 1
    } cases[] = {
        {"a string by reference", 71, L"Name",
         [&] { return Adopt(RawByRef(WQVT_STR, &textHandle)); }, L"kept"},
        {"a variant by reference", 10, L"EventText",
         [&] { return Adopt(RawByRef(WQVT_VARIANT, &inner.v)); }, L"inner"},
        {"a text by reference", 16, L"AlarmText",
         [&] { return Adopt(RawByRef(WQVT_STR, &textHandle)); }, L"kept"},
        {"parameters by reference", 15, L"AlarmParameterValues",
         [&] { return Adopt(RawByRef(WQVT_ARRAY | WQVT_VARIANT, &listArray)); }, L"listed"},
        {"parameters holding a value by reference", 15, L"AlarmParameterValues",
         [&] { return VarList(I4(7), Adopt(RawByRef(WQVT_STR, &textHandle))); }, L"kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The value is built for this call and destroyed at the end of the statement, so whatever
        // is read below comes from the map's own storage.
        const Map m = MakeMap(I4List({c.id}), VarList(c.value()));
        ASSERT_EQ(WQ_S_OK, m.result);
        const TVar stored = m.Value(c.key);
        EXPECT_TRUE(HoldsOnlyValues(stored.v));
        const bool array = (stored.v.vt & WQVT_ARRAY) != 0;
        // For id 16 the text lands in element 0 of the text array. The parameter lists start with
        // the number 7, so the text to compare is in element 1.
        const TVar shown = array ? At(stored.v, c.id == 16 ? 0 : 1) : TVar();
        EXPECT_EQ(c.expected, Text(array ? shown.v : stored.v));
        // Through the map object itself, without the test's own copy.
        WQVARIANT* held = nullptr;
        uint32_t n = 0;
        m.map->Count(&n);
        for (uint32_t k = 0; k < n; ++k) {
            m.map->GetPtrAt(k, &held);
            EXPECT_TRUE(HoldsOnlyValues(*held));
        }
    }
}

// The lists themselves, not their elements, come by reference here: to the bare array, or to a
// whole variant that holds one.
TEST_F(AlarmDataTest, ListsByReferenceAreFollowed)
{
    TVar ids = I4List({71});
    TVar values = VarList(Str(L"A"));
    // The references point at these two variables, while `ids` and `values` go on owning the
    // arrays. All four must live until the last case has run.
    WQSAFEARRAY* idArray = ids.v.parray;
    WQSAFEARRAY* valueArray = values.v.parray;
    const struct {
        const char* what;
        std::function<TVar()> ids;
        std::function<TVar()> values;
    } cases[] = {
        {"ids by reference", [&] { return Adopt(RawByRef(WQVT_ARRAY | WQVT_I4, &idArray)); },
         [] { return VarList(Str(L"A")); }},
        {"values by reference", [] { return I4List({71}); },
         [&] { return Adopt(RawByRef(WQVT_ARRAY | WQVT_VARIANT, &valueArray)); }},
        {"both as variants by reference", [&] { return Adopt(RawByRef(WQVT_VARIANT, &ids.v)); },
         [&] { return Adopt(RawByRef(WQVT_VARIANT, &values.v)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Map m = MakeMap(c.ids(), c.values());
        ASSERT_EQ(WQ_S_OK, m.result);
        EXPECT_EQ(L"A", Text(m.Value(L"Name").v));
    }
    // In a batch: the alarm is there, not dropped.
    COnAlarmData data;
    const TVar status = UI4(0);
    const TVar events = RefList({REF{{1, 1, 4, 1, 0, 0}}});
    const TVar batchIds = VarList(Adopt(RawByRef(WQVT_ARRAY | WQVT_I4, &idArray)));
    const TVar batchValues = VarList(Adopt(RawByRef(WQVT_ARRAY | WQVT_VARIANT, &valueArray)));
    const TVar errors = I4List({0});
    ASSERT_EQ(WQ_S_OK,
              data.AddAlarmData(status.v, TVar().v, events.v, batchIds.v, batchValues.v, errors.v));
    // A batch reports success even when it drops a row, so the count is what proves that the
    // nested lists were followed.
    EXPECT_EQ(1u, data.Count());
}

// A value whose type code no framework type has, over a payload that is no
// pointer: nothing may read it.
WQVARIANT UnknownCode(uint16_t vt)
{
    WQVARIANT out;
    WqVariantInit(&out);
    out.vt = vt;
    out.ullVal = 0x10;
    return out;
}

// An array of variants whose elements are set in place (the framework
// refuses to store an unknown type code); emptied again before it goes.
struct RawVarList {
    // Copies the elements bit by bit into a new array of variants, bypassing the framework's
    // checks.
    explicit RawVarList(std::vector<WQVARIANT> elements)
    {
        WQSAFEARRAYBOUND bound{static_cast<uint32_t>(elements.size()), 0};
        list.v.vt = WQVT_ARRAY | WQVT_VARIANT;
        list.v.parray = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
        Elements([&](WQVARIANT* e) { std::copy(elements.begin(), elements.end(), e); });
    }
    ~RawVarList()
    {
        // Runs before `list` is destroyed. Resetting the elements without clearing them keeps the
        // framework from trying to free a payload such as 0x10. An I4 owns nothing and can stay.
        Elements([&](WQVARIANT* e) {
            for (uint32_t i = 0; i < Count(list.v); ++i) {
                if (e[i].vt != WQVT_I4) {
                    WqVariantInit(&e[i]);
                }
            }
        });
    }
    template <class F>
    void Elements(F f)
    {
        void* data = nullptr;
        // The element pointer is valid between these two calls, so the work is done by a callback
        // inside them. If access fails, the callback is not run.
        if (WqSafeArrayAccessData(list.v.parray, &data) == WQ_S_OK) {
            f(static_cast<WQVARIANT*>(data));
            WqSafeArrayUnaccessData(list.v.parray);
        }
    }
    TVar list;
};

TEST_F(AlarmDataTest, UnknownTypeCodesAreRefusedUnread)
{
    for (const uint16_t vt : {uint16_t{0x2077}, uint16_t{0x0077}, uint16_t{0x6077},
                              uint16_t{0x8008}, uint16_t{0x2000}, uint16_t{0x0030}}) {
        SCOPED_TRACE(vt);
        int filtered = 0;
        // The plain number can be copied out of its temporary because it owns no storage.
        const RawVarList values({UnknownCode(vt), I4(1).v});
        Map m;
        m.result = CreateAlarmAttributeMap(I4List({71, 6}).v, values.list.v, nullptr, m.map.Out(),
                                           [&](uint32_t, const WQVARIANT&) {
                                               ++filtered;
                                               return true;
                                           });
        EXPECT_EQ(WQ_E_INVALIDARG, m.result);
        EXPECT_FALSE(m.map);
        EXPECT_EQ(0, filtered) << "refused before the filter reads it";
        // As a column of a batch: no rows.
        COnAlarmData data;
        Batch b;
        const WQVARIANT unknown = UnknownCode(vt);
        // The event ids decide how many rows a batch has, so without a readable event column the
        // whole batch fails.
        EXPECT_EQ(WQ_E_FAIL, data.AddAlarmData(b.status.v, b.systemNames.v, unknown, b.ids.v,
                                               b.values.v, b.errors.v));
        // System names and errors are optional columns. Unreadable ones cost their own values and
        // not the alarms, and as the call before stored nothing, the three alarms counted come
        // from this one.
        EXPECT_EQ(WQ_S_OK,
                  data.AddAlarmData(b.status.v, unknown, b.events.v, b.ids.v, b.values.v, unknown));
        EXPECT_EQ(3u, data.Count());
    }
}

// The array starts at index 2147483647, so its second element would have index 2147483648, which
// no int32_t can hold. Code that walks the array by a signed 32-bit index would overflow or miss
// the second reference.
TEST_F(AlarmDataTest, ParametersAtTheTopOfTheIndexRangeAreAllNamed)
{
    const REF first{{1, 11, 1, 0, 0, 0}};
    const REF second{{1, 11, 2, 0, 0, 0}};
    Ptr<RecordingSystemSource> names(new RecordingSystemSource());
    names->table = {{RefText(first), L"First"}, {RefText(second), L"Second"}};
    WQSAFEARRAYBOUND bound{2, INT32_MAX};
    TVar params;
    params.v.vt = WQVT_ARRAY | WQVT_VARIANT;
    params.v.parray = WqSafeArrayCreate(WQVT_VARIANT, 1, &bound);
    ASSERT_NE(nullptr, params.v.parray);
    const REF* refs[] = {&first, &second};
    void* data = nullptr;
    ASSERT_EQ(WQ_S_OK, WqSafeArrayAccessData(params.v.parray, &data));
    for (int k = 0; k < 2; ++k) {
        TVar ref = RefVar(*refs[k]);
        static_cast<WQVARIANT*>(data)[k] = ref.v;
        // The reference now belongs to the array element, so the local must forget it or both
        // would release it.
        WqVariantInit(&ref.v);
    }
    WqSafeArrayUnaccessData(params.v.parray);
    const Map m = MakeMap(I4List({15}), VarList(std::move(params)), names.get());
    ASSERT_EQ(WQ_S_OK, m.result);
    TVar stored = m.Value(L"AlarmParameterValues");
    ASSERT_EQ(2u, Count(stored.v));
    // Read by position through the raw storage, so that the test does not depend on an index past
    // the range either.
    void* storedData = nullptr;
    ASSERT_EQ(WQ_S_OK, WqSafeArrayAccessData(stored.v.parray, &storedData));
    const auto* elements = static_cast<const WQVARIANT*>(storedData);
    // The texts are copied while the array is still locked, since `elements` must not be used
    // after the unlock.
    const std::wstring texts[] = {Text(elements[0]), Text(elements[1])};
    WqSafeArrayUnaccessData(stored.v.parray);
    EXPECT_EQ(L"First", texts[0]);
    EXPECT_EQ(L"Second", texts[1]);
}

TEST_F(AlarmDataTest, EveryKeyInKeyOrderWhateverTheIdOrder)
{
    std::vector<int32_t> ids;
    std::vector<TVar> values;
    // 81 ids in falling order, each with itself as value, so the order of the keys cannot be
    // inherited from the input.
    for (int32_t id = 80; id >= 0; --id) {
        ids.push_back(id);
        values.push_back(I4(id));
    }
    WQSAFEARRAYBOUND bound{static_cast<uint32_t>(ids.size()), 0};
    TVar idList;
    idList.v.vt = WQVT_ARRAY | WQVT_I4;
    idList.v.parray = WqSafeArrayCreate(WQVT_I4, 1, &bound);
    void* data = nullptr;
    ASSERT_EQ(WQ_S_OK, WqSafeArrayAccessData(idList.v.parray, &data));
    std::copy(ids.begin(), ids.end(), static_cast<int32_t*>(data));
    WqSafeArrayUnaccessData(idList.v.parray);
    const Map m = MakeMap(idList, VarListOf(std::move(values)));
    ASSERT_EQ(WQ_S_OK, m.result);
    // The 38 are the 36 ids with a key in KeyTable plus 43 and 63. The nine text ids share the
    // single "AlarmText" entry.
    ASSERT_EQ(39u, m.Size());  // 38 keyed ids and "AlarmText"
    std::vector<TStr> keys(m.Size());
    for (uint32_t k = 0; k < m.Size(); ++k) {
        ASSERT_EQ(WQ_S_OK, m.map->GetKeyAt(k, &keys[k].s));
        if (k > 0) {
            int32_t order = 0;
            // Strictly less, so this rules out duplicate keys as well as a wrong order.
            WqCompareString(keys[k - 1].s, keys[k].s, &order);
            EXPECT_LT(order, 0) << k;
        }
        bool has = false;
        m.map->HasKey(keys[k].s, &has);
        EXPECT_TRUE(has) << k;
        // Looks up the first id that has this key. Zero can stand for "not found" because id 0 has
        // no key of its own.
        const uint32_t id = [&] {
            for (uint32_t i = 0; i <= 80; ++i) {
                const wchar_t* key = CCLumora::AlarmAttributeKey(i);
                if (key != nullptr && std::wstring(key) == WqStringText(keys[k].s)) {
                    return i;
                }
            }
            return 0u;
        }();
        ASSERT_NE(0u, id) << k;
        // These ids do not keep their number: 16 to 24 go into the text array, and 43 and 63 are
        // turned into strings.
        if ((id < 16 || id > 24) && id != 43 && id != 63) {
            EXPECT_EQ(static_cast<int32_t>(id), m.Value(WqStringText(keys[k].s)).v.lVal);
        }
    }
}

TEST_F(AlarmDataTest, BatchesKeepTheirAlarmsInLineAndSurviveColumnFaults)
{
    using Names = std::vector<std::wstring>;
    const Names abc{L"A", L"B", L"C"};
    const Names systems{L"Plant1", L"Plant2", L"Plant1"};
    const Names none{L"-", L"-", L"-"};
    const Names errors{L"0", L"-5", L"7"};
    const struct {
        const char* what;
        // Damages one column of a fresh, sound batch, so each row shows the effect of that single
        // fault.
        std::function<void(Batch&)> spoil;
        WQRESULT result;
        Names names, systems, errors;
    } cases[] = {
        {"sound", [](Batch&) {}, WQ_S_OK, abc, systems, errors},
        {"no system names", [](Batch& b) { b.systemNames = TVar(); }, WQ_S_OK, abc, none, errors},
        {"system names of references",
         [](Batch& b) {
             // The right number of entries but no strings, so the alarms stay and each gets an
             // empty system name.
             b.systemNames = RefList({REF{}, REF{}, REF{}});
         },
         WQ_S_OK, abc, none, errors},
        {"system names short", [](Batch& b) { b.systemNames = StrList({L"Plant1"}); }, WQ_S_OK, abc,
         Names{L"Plant1", L"-", L"-"}, errors},
        {"ids of one alarm of another type",
         [](Batch& b) { b.ids = VarList(I4List({71}), UI4List({71}), I4List({71})); }, WQ_S_OK,
         Names{L"A", L"C"}, Names{L"Plant1", L"Plant1"}, Names{L"0", L"7"}},
        {"value list of one alarm short",
         [](Batch& b) {
             // The second alarm has an id without a value. It keeps its place in the batch and
             // merely lacks a "Name", in contrast to a wrong id list, which drops the alarm.
             b.values = VarList(VarList(Str(L"A")), VarListOf({}), VarList(Str(L"C")));
         },
         WQ_S_OK, Names{L"A", L"", L"C"}, systems, errors},
        {"values column short",
         [](Batch& b) { b.values = VarList(VarList(Str(L"A")), VarList(Str(L"B"))); }, WQ_S_OK,
         Names{L"A", L"B"}, Names{L"Plant1", L"Plant2"}, Names{L"0", L"-5"}},
        {"ids column not variants",
         [](Batch& b) {
             // No entry can be read as an id list, so all alarms are dropped, yet the call
             // succeeds and the delivery reports 0.
             b.ids = I4List({71, 71, 71});
         },
         WQ_S_OK, Names{}, Names{}, Names{}},
        {"errors of another type",
         [](Batch& b) {
             b.errors = UI4List({0, 1, 2});
         },
         WQ_S_OK, abc, systems, none},
        {"event ids of another type",
         [](Batch& b) {
             // Strings in place of references are accepted, because the column still shows that
             // there are three rows.
             b.events = StrList({L"1", L"2", L"3"});
         },
         WQ_S_OK, abc, systems, errors},
        {"no event ids", [](Batch& b) { b.events = RefList({}); }, WQ_E_FAIL, {}, {}, {}},
        {"event ids over no array",
         [](Batch& b) { b.events = NullArray(0x2033); },
         WQ_E_FAIL,
         {},
         {},
         {}},
        {"negative status",
         [](Batch& b) { b.status = UI4(0x80000042u); },
         static_cast<WQRESULT>(0x80000042u),
         {},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        COnAlarmData data;
        Batch b;
        c.spoil(b);
        EXPECT_EQ(c.result, b.AddTo(data));
        const Delivered d = Deliver(data);
        EXPECT_EQ(c.names, d.names);
        EXPECT_EQ(c.systems, d.systems);
        EXPECT_EQ(c.errors, d.errors);
        // When at least one alarm survives, the count is the batch's three events, dropped rows
        // included; when none does, it is 0.
        EXPECT_EQ(c.names.empty() ? 0u : 3u, d.count);
    }
}

TEST_F(AlarmDataTest, DeliveryEmptiesTheCollectionAndCopiesLeaveIt)
{
    COnAlarmData data;
    Batch b;
    ASSERT_EQ(WQ_S_OK, b.AddTo(data));
    ASSERT_EQ(WQ_S_OK, b.AddTo(data));
    std::vector<WQVARIANT> alarms = data.GetAlarms();
    EXPECT_EQ(6u, alarms.size());
    for (WQVARIANT& a : alarms) {
        EXPECT_EQ(WQVT_UNKNOWN, a.vt);
        // The returned variants hold references of their own that the caller must release.
        // Releasing them leaves the collection's six alarms in place, as the next check shows.
        WqVariantClear(&a);
    }
    EXPECT_EQ(6u, data.Count());
    // Without an argument block the count is still written and the
    // arrays freed.
    uint32_t count = 99;
    data.GetCallbackArguments(&count, nullptr);
    // Two batches are waiting with six alarms, but the number reported is the three events of a
    // single batch. All six leave the collection in this one delivery.
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0u, data.Count());
    // Set to 99 again so that the 0 below proves the count is written even when there is nothing
    // to deliver.
    count = 99;
    data.GetCallbackArguments(&count, nullptr);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0u, Deliver(data).count);
}

TEST_F(AlarmDataTest, SmallRecord)
{
    int target = 0;
    // A block of two slots. The casts below choose the constructor: a plain pointer is kept as it
    // is, while from a block the second slot is taken, and a null block gives a null pointer.
    void* pair[2] = {nullptr, &target};
    const COnAlarmDataRecord direct(static_cast<void*>(&target));
    const COnAlarmDataRecord second(static_cast<void* const*>(pair));
    const COnAlarmDataRecord none(static_cast<void* const*>(nullptr));
    EXPECT_EQ(&target, direct.pointer);
    EXPECT_EQ(&target, second.pointer);
    EXPECT_EQ(nullptr, none.pointer);
    EXPECT_EQ(0u, direct.counter + second.counter + none.counter);
}

}  // namespace
