// Fake data sources for tests: every slot of each source interface answers
// WQ_E_NOTIMPL, so that a test derives from the fake and overrides only the
// operations it drives. Their life is that of TestObject: one reference for
// the creator, deleted at the last Release.
#pragma once

#include "hmigfx/hmigfx.h"
#include "testobject.h"

namespace lumora_test {

// The requests take a reply object but answer at once with WQ_E_NOTIMPL and never call it, so code
// that waits for a reply despite the failure code waits in vain.
class FakeCpmSource : public TestObject<HmiGfx::ICpmSource> {
public:
    // The IID handed to TestObject has to be the one of the interface in its template argument; a
    // derived fake passes nothing.
    FakeCpmSource() : TestObject(HmiGfx::IID_ICpmSource) {}
    // The number in a Reserved name is the position in the interface, with named operations
    // counted too: Reserved6 is followed by Read, Write, Query and ReadNodes as 7 to 10, then
    // Reserved11.
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Read(WQVARIANT, HmiGfx::ICpmNodePropertyReadReply*) override { return WQ_E_NOTIMPL; }
    WQRESULT Write(WQVARIANT, WQVARIANT, HmiGfx::ICpmNodePropertyWriteReply*) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT Query(WQVARIANT, WQSTR, WQSTR, WQSTR, HmiGfx::ICpmNodePropertyReadReply*) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT ReadNodes(WQVARIANT, uint32_t, HmiGfx::ICpmNodeReadReply*) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT Reserved11() override { return WQ_E_NOTIMPL; }
    WQRESULT FindNodeTypes(WQVARIANT, WQVARIANT, WQVARIANT, HmiGfx::ICpmNodeTypeReadReply*) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT ReadAttributes(WQVARIANT, WQVARIANT, HmiGfx::ICpmNodeAttributeReadReply*) override
    {
        return WQ_E_NOTIMPL;
    }
};

// Browsing goes in two steps: the reply to GetEnumSource is given an IEnumSource, which is then
// asked through GetObjects with a reply of its own.
class FakeBrowsingSource : public TestObject<HmiGfx::IBrowsingSource> {
public:
    FakeBrowsingSource() : TestObject(HmiGfx::IID_IBrowsingSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT GetEnumSource(WQVARIANT, uint32_t, WQVARIANT, WQSTR, WQSTR, uint32_t, uint32_t,
                           uint32_t, uint32_t, HmiGfx::IBrowsingSourceReadReply*) override
    {
        return WQ_E_NOTIMPL;
    }
};

// The object a browsing fake can pass to its reply. Left as it is, it lets a test hand over a
// valid non-null source whose reading fails.
class FakeEnumSource : public TestObject<HmiGfx::IEnumSource> {
public:
    FakeEnumSource() : TestObject(HmiGfx::IID_IEnumSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT GetObjects(uint32_t, uint32_t, HmiGfx::IEnumSourceReadReply*) override
    {
        return WQ_E_NOTIMPL;
    }
};

// Notifications reach the sink only if an override of Subscribe sends them; by default no
// subscription comes into being.
class FakeAlarmSource : public TestObject<HmiGfx::IAlarmSource> {
public:
    FakeAlarmSource() : TestObject(HmiGfx::IID_IAlarmSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    // The subscription out pointer isn't written, so a caller has to set it to null beforehand if
    // it looks at it after the failure.
    WQRESULT Subscribe(WQVARIANT, WQVARIANT, WQVARIANT, HmiGfx::IAlarmSourceNotification*,
                       HmiGfx::IAlarmSourceSubscription**) override
    {
        return WQ_E_NOTIMPL;
    }
};

// For an override of Subscribe to hand out. Close fails by default and releases nothing, so the
// references remain to be released.
class FakeAlarmSubscription : public TestObject<HmiGfx::IAlarmSourceSubscription> {
public:
    FakeAlarmSubscription() : TestObject(HmiGfx::IID_IAlarmSourceSubscription) {}
    WQRESULT Close() override { return WQ_E_NOTIMPL; }
};

class FakeNameResolver : public TestObject<HmiGfx::INameResolver> {
public:
    FakeNameResolver() : TestObject(HmiGfx::IID_INameResolver) {}
    // The result array pointer is left untouched, as in ResolveValues and, for its string, in
    // QualifyName.
    WQRESULT ResolveNames(uint32_t, IWqArrayVariant*, IWqArrayVariant**) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT ResolveValues(uint32_t, IWqArrayVariant*, IWqArrayVariant**) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved7() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved8() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved9() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved10() override { return WQ_E_NOTIMPL; }
    WQRESULT QualifyName(WQSTR, WQSTR, uint32_t, WQSTR, WQSTR, WQSTR*) override
    {
        return WQ_E_NOTIMPL;
    }
};

// GetNames, at position 15, and GetSystemId, at 20, are the named operations among the reserved
// slots.
class FakeSystemSource : public TestObject<HmiGfx::ISystemSource> {
public:
    FakeSystemSource() : TestObject(HmiGfx::IID_ISystemSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved7() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved8() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved9() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved10() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved11() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved12() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved13() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved14() override { return WQ_E_NOTIMPL; }
    WQRESULT GetNames(uint32_t, IWqArrayVariant*, IWqArrayVariant**) override
    {
        return WQ_E_NOTIMPL;
    }
    WQRESULT Reserved16() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved17() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved18() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved19() override { return WQ_E_NOTIMPL; }
    // Writes no id: a caller that ignores the result reads whatever its variable held before.
    WQRESULT GetSystemId(uint32_t*) override { return WQ_E_NOTIMPL; }
};

class FakeLocalizationSource : public TestObject<HmiGfx::ILocalizationSource> {
public:
    FakeLocalizationSource() : TestObject(HmiGfx::IID_ILocalizationSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved7() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved8() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved9() override { return WQ_E_NOTIMPL; }
    // Nothing is written through the three pointers, so with the failure no reference arises that
    // the caller would have to release.
    WQRESULT GetLanguage(SREF*, IWqUnknown**, uint32_t*) override { return WQ_E_NOTIMPL; }
};

}  // namespace lumora_test
