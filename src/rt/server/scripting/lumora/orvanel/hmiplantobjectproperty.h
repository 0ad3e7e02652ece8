// The script class HMIPlantObjectProperty: one property of a plant object,
// that is one member node below the plant object's node. It holds the
// property's name and node reference, and the value, quality code and time
// stamp of the last read with the per-property error of the last read or
// write. A reply row that names another reference than the one asked for
// (or none) is not the property's: it stores nothing but the error
// WQ_E_FAIL. Read and Write are one blocking request each to the plant-model
// source, which the property reaches through its plant object.
//
// Properties are made by the plant object's property query and by the
// property set (never by the class factory). The reference count starts at
// 0: the creator takes the first reference.
//
//   auto* property = new CHmiPlantObjectProperty(owner, name, nodeRef);
//   property->AddRef();
//
// Ownership: the property holds its plant object through a shared pointer
// whose deleter releases one reference (MakeSharedInterfacePtr), for its
// whole life.
//
// Threads: script members run on the script engine's thread; a property
// set's batch replies store into the property on a runtime thread
// (SetReadResult, SetWriteResult) while a script may read it. The property
// lock guards Value, QualityCode, TimeStamp, LastError, the last reply
// status and the node reference; it is held only to copy them in or out,
// never while the source is called or another lock is taken. The name and
// the owner are set by the constructor and never change.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/typeinfoimpl.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqcoclass.h"
#include "framework/wqinterfaceptr.h"
#include "framework/wqref.h"
#include "framework/wqstring.h"
#include "framework/wqvariant.h"
#include "hmigfx/cpmsource.h"
#include "orvanel/hmiplantobjectpropertybase.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class CHmiPlantObject;
class CHmiPlantObjectProperty;

namespace test_hooks {
inline uint32_t LastReplyStatus(const CHmiPlantObjectProperty& property);
}  // namespace test_hooks

class CHmiPlantObjectProperty final : public CHmiPlantObjectPropertyBaseImpl,
                                      public CWqCoClass,
                                      public CTypeInfoPlantObjectPropertyImpl {
public:
    // `name`: empty leaves the property without a name; a string gives it;
    // any other value gives its string form when it converts. `node` is
    // copied.
    CHmiPlantObjectProperty(const std::shared_ptr<CHmiPlantObject>& owner, const WQVARIANT& name,
                            const CWqREF& node);

    CHmiPlantObjectProperty(const CHmiPlantObjectProperty&) = delete;
    CHmiPlantObjectProperty& operator=(const CHmiPlantObjectProperty&) = delete;

    // --- IWqUnknown (shared by every part) -----------------------------------
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    // IWqUnknown, IScriptHmiPlantObjectProperty and IWqDispatch give the
    // primary part, IScriptTypeInfo the type information.
    WQRESULT QueryInterface(const IID& iid, void** out) override;

    // --- Script members (getters return 0) -----------------------------------
    // A string with the name; "" without one.
    WQRESULT get_Name(WQVARIANT* result) override;
    // Stores a copy of `value`; nothing is sent. 0, or the failure of the
    // copy (the stored value then stays).
    WQRESULT put_Value(WQVARIANT value) override;
    // A copy of the stored value.
    WQRESULT get_Value(WQVARIANT* result) override;
    // Type 8.
    WQRESULT get_QualityCode(WQVARIANT* result) override;
    // Type 13.
    WQRESULT get_TimeStamp(WQVARIANT* result) override;
    // Type 8: the last per-property error, converted for scripts.
    WQRESULT get_LastError(WQVARIANT* result) override;
    // Reads the property from the plant-model source. With a reply row,
    // stores its reference, value, quality, time stamp and error and gives
    // a copy of the value; the converted code.
    WQRESULT Read(WQVARIANT* result) override;
    // Writes `value`, or the stored value when `value` is empty; the stored
    // value stays. With a reply row, stores its reference and error; the
    // converted code.
    WQRESULT Write(WQVARIANT value) override;

    // --- For the property set (any thread) -----------------------------------
    // A batch read's row: `quality` is the low 16 bits of the reply's
    // quality element, stored widened with its sign. `value` is copied by
    // value (VariantCopyByValue); when that fails the property keeps its
    // value and gets the failure as its error.
    void SetReadResult(const uint32_t& status, const CWqREF& node, const WQVARIANT& value,
                       const int16_t& quality, const uint64_t& timeStamp, const uint32_t& error);
    // The same with a value the caller already owns by value (taken over).
    void SetReadResult(const uint32_t& status, const CWqREF& node, CWqVariant&& value,
                       const int16_t& quality, const uint64_t& timeStamp, const uint32_t& error);
    // A reply that gave this property no usable row: LastError becomes
    // `error`; everything else stays.
    void SetRowMissing(const uint32_t& error);
    // A batch write's row; value, quality and time stamp stay.
    void SetWriteResult(const uint32_t& status, const CWqREF& node, const uint32_t& error);
    // A copy of the node reference.
    CWqREF GetNodeId() const;
    // The node reference the property was made with: the key under which
    // every container holds it. It never changes.
    const CWqREF& Key() const noexcept { return m_key; }

private:
    friend class ::CWqAtomicRefCount;
    friend uint32_t test_hooks::LastReplyStatus(const CHmiPlantObjectProperty& property);
    ~CHmiPlantObjectProperty() override;

    // A copy of one of the guarded numbers, read under the property lock.
    template <class T>
    T Locked(const T& field) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return field;
    }
    // The owner's plant-model source; null without one.
    CWqInterfacePtr<HmiGfx::ICpmSource> CpmSource() const;

    CWqAtomicRefCount m_refCount;
    // Guards the fields below it up to m_nodeRef.
    mutable std::mutex m_lock;
    uint32_t m_qualityCode = 0;
    uint64_t m_timeStamp = 0;
    CWqVariant m_value;
    // Raw per-property error of the last reply row.
    uint32_t m_lastError = 0;
    uint32_t m_lastReplyStatus = 0;
    // Replaced by the reference of each reply row.
    CWqREF m_nodeRef;
    const CWqREF m_key;
    const CWqString m_name;
    const std::shared_ptr<CHmiPlantObject> m_owner;
};

namespace test_hooks {
// The status of the last batch reply the property stored.
inline uint32_t LastReplyStatus(const CHmiPlantObjectProperty& property)
{
    return property.Locked(property.m_lastReplyStatus);
}
}  // namespace test_hooks

}  // namespace CCLumora
