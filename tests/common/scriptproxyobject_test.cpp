// The script proxy base and the property-as-function handler over a
// recording target.
#include "common/scriptproxyobject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "hmishd/scriptobject.h"
#include "hmishd/scripttypeinfo.h"
#include "livecounts.h"

namespace {

using CCLumora::CScriptPropertyAsFunctionHandler;

// A target with a dispose part and an array part; records its calls.
class Target final : public IWqDispatch, public IScriptDispose, public IWqArrayVariant {
public:
    // The pointers are kept as they came in and the contents are not copied, so a test can check
    // that the handler passed on the very same objects. Compare the addresses only, since the
    // caller's locals may be gone later.
    struct Call {
        int32_t memberId;
        uint32_t kind;
        WQDISPPARAMS* params;
        WQVARIANT* result;
    };

    // The count is only watched: reaching zero deletes nothing, because the fixture owns the
    // object as a plain member. It starts at 1 for that owner, so anything above 1 is a reference
    // somebody else holds.
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    // Each interface is a separate base of this class, so the casts can give different addresses
    // for one object. IWqUnknown is answered through the IWqDispatch base, which keeps the
    // identity pointer the same however it is asked for.
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out == nullptr) {
            return WQ_E_POINTER;
        }
        if (iid == IID_IWqUnknown || iid == IID_IWqDispatch) {
            *out = static_cast<IWqDispatch*>(this);
        } else if (iid == IID_IScriptDispose) {
            *out = static_cast<IScriptDispose*>(this);
        } else if (iid == IID_IWqArrayVariant) {
            *out = static_cast<IWqArrayVariant*>(this);
        } else {
            *out = nullptr;
            return WQ_E_NOINTERFACE;
        }
        ++refs;
        return WQ_S_OK;
    }
    // Succeeds only for a single known name. Two names, both L"Known", would fill ids with 17 and
    // 17 and still give WQ_E_NOTFOUND.
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) override
    {
        for (uint32_t i = 0; i < count; ++i) {
            // Starts unequal, so a comparison that writes no order counts as a mismatch.
            int32_t order = 1;
            WqCompareStringW(names[i], L"Known", &order);
            ids[i] = order == 0 ? 17 : -1;
        }
        // The count is tested first, so ids[0] is not read when no names were passed.
        return count == 1 && ids[0] == 17 ? WQ_S_OK : WQ_E_NOTFOUND;
    }
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params,
                    WQVARIANT* result) override
    {
        calls.push_back({memberId, kind, params, result});
        // An unusual success value, by which the tests see that the handler returns the target's
        // own result instead of making one up.
        return 5;
    }
    WQRESULT Dispose() override { return WQ_S_OK; }
    WQRESULT Count(uint32_t*) override { return WQ_E_NOTIMPL; }
    WQRESULT ElementAt(uint32_t, WQVARIANT*) override { return WQ_E_NOTIMPL; }
    WQRESULT GetPtrAt(uint32_t, WQVARIANT**) override { return WQ_E_NOTIMPL; }

    std::atomic<uint32_t> refs{1};
    std::vector<Call> calls;
};

// An object without IWqDispatch.
class Plain final : public IWqUnknown {
public:
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    // Answers IWqUnknown only, so a handler that asks this object for IWqDispatch is turned down
    // and has to keep the target it had.
    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        *out = iid == IID_IWqUnknown ? this : nullptr;
        // The comma expression counts the new reference before WQ_S_OK is returned; a refused
        // request leaves the count alone.
        return *out != nullptr ? (++refs, WQ_S_OK) : WQ_E_NOINTERFACE;
    }
    std::atomic<uint32_t> refs{1};
};

// Holds a handler on the heap and two targets as members. The targets outlive the handler, so the
// reference it gives back on destruction still finds them.
class HandlerTest : public lumora_test::LiveCountTest {
protected:
    void SetUp() override
    {
        LiveCountTest::SetUp();
        handler = new CScriptPropertyAsFunctionHandler();
        // A new handler starts with a count of zero; this is the one reference the test owns, and
        // the Release in TearDown expects to bring it back to 0.
        handler->AddRef();
    }
    void TearDown() override
    {
        // Null when a test has already given up the last reference itself. The release has to come
        // before the target counts are read, because the handler may still hold a target until
        // then.
        if (handler != nullptr) {
            EXPECT_EQ(handler->Release(), 0u);
        }
        EXPECT_EQ(target.refs, 1u) << "the handler keeps no reference on its target";
        EXPECT_EQ(other.refs, 1u);
        LiveCountTest::TearDown();
    }

    Target target;
    Target other;
    CScriptPropertyAsFunctionHandler* handler = nullptr;
};

// A call has its member id replaced by the stored one, while property gets and puts keep the id
// they came with. The kind is tested as a bit: 0x100 | WQ_INVOKE_METHOD with id 3 still reaches
// the target as id 0, and its extra bit is passed on unchanged.
TEST_F(HandlerTest, OnlyACallIsRewrittenToTheStoredMember)
{
    const struct {
        uint32_t stored;
        uint32_t kind;
        int32_t memberId;
        // The member id the target must see: with 5 stored, a call to 16777217 arrives as 5, but a
        // property get of 0 stays 0.
        int32_t reaching;
    } cases[] = {
        {0, WQ_INVOKE_METHOD, 99, 0},        {0, WQ_INVOKE_METHOD, 0, 0},
        {0, WQ_INVOKE_METHOD, -1, 0},        {5, WQ_INVOKE_METHOD, 16777217, 5},
        {0, 0x100 | WQ_INVOKE_METHOD, 3, 0}, {0, WQ_INVOKE_PROPERTYGET, 7, 7},
        {5, WQ_INVOKE_PROPERTYGET, 0, 0},    {0, WQ_INVOKE_PROPERTYPUT, 4, 4},
    };
    WQVARIANT arg;
    WqVariantInit(&arg);
    WQDISPPARAMS params{&arg, nullptr, 1};
    WQVARIANT result;
    WqVariantInit(&result);
    for (const auto& c : cases) {
        handler->SetTarget(&target, c.stored);
        // Emptied for each case, so that a size of 1 afterwards proves one forwarded call and
        // entry 0 belongs to this case.
        target.calls.clear();
        EXPECT_EQ(handler->Invoke(c.memberId, c.kind, &params, &result), 5);
        ASSERT_EQ(target.calls.size(), 1u);
        EXPECT_EQ(target.calls[0].memberId, c.reaching)
            << "kind " << c.kind << " id " << c.memberId;
        EXPECT_EQ(target.calls[0].kind, c.kind);
        EXPECT_EQ(target.calls[0].params, &params);
        EXPECT_EQ(target.calls[0].result, &result);
    }
    // Look-ups pass through.
    int32_t id = 0;
    WQSTR name = WqCreateString(L"Known");
    // The stored id is 0 at this point, so 17 can only have come from the target's own look-up.
    EXPECT_EQ(handler->GetIDsOfNames(&name, 1, &id), WQ_S_OK);
    EXPECT_EQ(id, 17);
    WqDestroyString(name);
    handler->SetTarget(nullptr, 0);
}

// The proxy answers IWqUnknown and IWqDispatch itself, with or without a target. The dispose and
// array interfaces are handed out straight from the target, and the remaining ids are refused even
// when a target is set.
TEST_F(HandlerTest, InterfacesOfTheProxyAndOfTheTarget)
{
    // {C6BF4850-CF68-4D24-A8D7-A2AE09D059A8} and {D064367E-D4FF-4DC2-992A-6B26D6DF754D}
    const IID unnamedA = {
        0xC6BF4850, 0xCF68, 0x4D24, {0xA8, 0xD7, 0xA2, 0xAE, 0x09, 0xD0, 0x59, 0xA8}};
    const IID unnamedB = {
        0xD064367E, 0xD4FF, 0x4DC2, {0x99, 0x2A, 0x6B, 0x26, 0xD6, 0xDF, 0x75, 0x4D}};
    // Converted to the IWqDispatch base before it becomes a void pointer, as the comparison below
    // is by address.
    void* const self = static_cast<IWqDispatch*>(handler);
    const struct {
        const char* label;
        const IID* iid;
        void* withTarget;  // null: WQ_E_NOINTERFACE
        bool withoutTarget;
    } cases[] = {
        {"IWqUnknown", &IID_IWqUnknown, self, true},
        {"IWqDispatch", &IID_IWqDispatch, self, true},
        {"IScriptDispose", &IID_IScriptDispose, static_cast<IScriptDispose*>(&target), false},
        {"IWqArrayVariant", &IID_IWqArrayVariant, static_cast<IWqArrayVariant*>(&target), false},
        {"ISupportsCallContext", &IID_ISupportsCallContext, nullptr, false},
        {"unnamed A", &unnamedA, nullptr, false},
        {"unnamed B", &unnamedB, nullptr, false},
        {"IScriptTypeInfo", &HmiShd::IID_IScriptTypeInfo, nullptr, false},
    };
    for (bool withTarget : {false, true}) {
        handler->SetTarget(withTarget ? &target : nullptr, 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.label << (withTarget ? " with" : " without") << " target");
            // Preset to something that is not null, so the comparison with null also proves that a
            // refused request clears the output.
            void* out = &out;
            const WQRESULT hr = handler->QueryInterface(*c.iid, &out);
            void* const expected = withTarget ? c.withTarget : (c.withoutTarget ? self : nullptr);
            EXPECT_EQ(out, expected);
            EXPECT_EQ(hr, expected != nullptr ? WQ_S_OK : WQ_E_NOINTERFACE);
            if (out != nullptr) {
                // Gives back the reference from the successful query, which may sit on the target
                // and not on the handler. Without it the counts in TearDown would not come out.
                static_cast<IWqUnknown*>(out)->Release();
            }
            // The null output is reported ahead of the interface check, so even a refused id gives
            // WQ_E_POINTER here.
            EXPECT_EQ(handler->QueryInterface(*c.iid, nullptr), WQ_E_POINTER);
        }
    }
    handler->SetTarget(nullptr, 0);
}

// A handler fresh from SetUp has no target. Both the look-up and the three kinds of call report
// that, and the look-up leaves the caller's id at 3.
TEST_F(HandlerTest, WithoutTargetLookUpsAndCallsGivePointerErrors)
{
    WQSTR name = WqCreateString(L"Known");
    int32_t id = 3;
    EXPECT_EQ(handler->GetIDsOfNames(&name, 1, &id), WQ_E_POINTER);
    EXPECT_EQ(id, 3);
    WqDestroyString(name);
    for (uint32_t kind : {WQ_INVOKE_PROPERTYGET, WQ_INVOKE_PROPERTYPUT, WQ_INVOKE_METHOD}) {
        EXPECT_EQ(handler->Invoke(0, kind, nullptr, nullptr), WQ_E_POINTER);
    }
}

// The steps run in table order and each starts from what the one before left behind. A step that
// is refused therefore expects the earlier target and id, and moving a row changes what the next
// rows must expect.
TEST_F(HandlerTest, ReplacingTheTargetKeepsOneReferenceOnTheCurrentOne)
{
    Plain plain;
    WQSTR known = WqCreateString(L"Known");
    WQSTR unknown = WqCreateString(L"Unknown");
    const struct {
        const char* label;
        // A plain function pointer is enough because the lambdas capture nothing; the objects they
        // need come in as arguments.
        void (*step)(CScriptPropertyAsFunctionHandler*, Target&, Target&, Plain&, WQSTR, WQSTR);
        Target* target;  // expected afterwards
        uint32_t memberId;
    } steps[] = {
        {"object",
         [](auto* h, Target& t, Target&, Plain&, WQSTR, WQSTR) {
             // Target reaches IWqUnknown through several bases, so the cast names the one to go
             // through.
             h->SetTargetObject(static_cast<IWqDispatch*>(&t), 0);
         },
         &target, 0},
        {"same target, new id",
         [](auto* h, Target& t, Target&, Plain&, WQSTR, WQSTR) { h->SetTarget(&t, 4); }, &target,
         4},
        {"object without IWqDispatch",
         [](auto* h, Target&, Target&, Plain& p, WQSTR, WQSTR) { h->SetTargetObject(&p, 9); },
         &target, 4},
        {"other by name",
         [](auto* h, Target&, Target& o, Plain&, WQSTR k, WQSTR) { h->SetTargetByName(&o, k); },
         &other, 17},
        {"unknown name",
         [](auto* h, Target& t, Target&, Plain&, WQSTR, WQSTR u) { h->SetTargetByName(&t, u); },
         &other, 17},
        {"object by name",
         [](auto* h, Target& t, Target&, Plain&, WQSTR k, WQSTR) {
             h->SetTargetObjectByName(static_cast<IWqDispatch*>(&t), k);
         },
         &target, 17},
        {"object without IWqDispatch by name",
         [](auto* h, Target&, Target&, Plain& p, WQSTR k, WQSTR) {
             // The name would resolve, but the object has no IWqDispatch, so both the target and
             // the id 17 stay as they were.
             h->SetTargetObjectByName(&p, k);
         },
         &target, 17},
        {"cleared",
         [](auto* h, Target&, Target&, Plain&, WQSTR, WQSTR) { h->SetTarget(nullptr, 2); }, nullptr,
         2},
        {"again", [](auto* h, Target& t, Target&, Plain&, WQSTR, WQSTR) { h->SetTarget(&t, 1); },
         &target, 1},
    };
    for (const auto& s : steps) {
        s.step(handler, target, other, plain, known, unknown);
        // Target() lends its pointer without adding a reference, or the counts checked below would
        // be one too high.
        EXPECT_EQ(handler->Target(), s.target ? static_cast<IWqDispatch*>(s.target) : nullptr)
            << s.label;
        EXPECT_EQ(handler->MemberId(), s.memberId) << s.label;
        // Two means the fixture's reference plus the handler's single one. After "other by name"
        // this falls to 1 while the other target rises to 2, and setting the same target again
        // must not make it 3.
        EXPECT_EQ(target.refs, s.target == &target ? 2u : 1u) << s.label;
        EXPECT_EQ(other.refs, s.target == &other ? 2u : 1u) << s.label;
        // Trying this object leaves nothing behind, whether it was offered with an id or with a
        // name.
        EXPECT_EQ(plain.refs, 1u) << s.label;
    }
    WqDestroyString(known);
    WqDestroyString(unknown);
    // The last release destroys the handler and releases its target.
    EXPECT_EQ(handler->Release(), 0u);
    // Tells TearDown that there is nothing left to release.
    handler = nullptr;
    // The last step had set this target again, so its count goes from 2 back to 1.
    EXPECT_EQ(target.refs, 1u);
}

}  // namespace
