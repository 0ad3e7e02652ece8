// The script class HMIPlantObjectPropertySet: properties of one plant
// object, picked by name or position (Item), counted (Count), enumerated
// through the IWqArrayVariant view in node-reference order, extended by
// members of the owner's node (Add), thinned out (Remove), and read or
// written all in one request to the plant-model source, blocking or through
// a promise.
//
// Made by CHmiPlantObject::GetProperties with a copy of the object's
// properties; the class factory never makes sets. The reference count
// starts at 0: the creator takes the first reference.
//
// Ownership: the set holds its owner (the plant object) and the owner's
// plant model through shared pointers whose deleters release one reference,
// and one reference on every property in its container. While a batch
// request is open its reply holds the set (through its handler) and, for
// the promise forms, the promise.
//
// Threads and locks: script calls come on the engine's thread; replies are
// completed on the runtime's threads. The set mutex (recursive) guards the
// container and the array view's cursor wherever they are read or changed;
// it is never held while a source is called or waited for. Each blocking
// request waits on completion state of its own, shared with its reply's
// callback, so a late reply ends no later wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/typeinfoimpl.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqcoclass.h"
#include "framework/wqvariant.h"
#include "hmigfx/cpmsource.h"
#include "hmishd/services.h"
#include "orvanel/hmiplantobjectpropertysetbase.h"
#include "orvanel/plantpropertycontainer.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class CHmiPlantModel;
class CHmiPlantObject;
class CDurationTrace;
class CHmiPlantObjectPropertySet;

namespace test_hooks {
inline const CPlantPropertyContainer& Properties(const CHmiPlantObjectPropertySet& set) noexcept;
}  // namespace test_hooks

class CHmiPlantObjectPropertySet final : public CHmiPlantObjectPropertySetBaseImpl,
                                         public IWqArrayVariant,
                                         public CWqCoClass,
                                         public CTypeInfoPlantObjectPropertySetImpl {
public:
    // Copies the properties (references of its own) and shares the owner
    // and its plant model.
    CHmiPlantObjectPropertySet(const CPlantPropertyContainer& properties,
                               const std::shared_ptr<CHmiPlantObject>& owner);
    CHmiPlantObjectPropertySet(const CHmiPlantObjectPropertySet&) = delete;
    CHmiPlantObjectPropertySet& operator=(const CHmiPlantObjectPropertySet&) = delete;

    // --- IWqUnknown (shared by every part) ---------------------------------
    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }
    WQRESULT QueryInterface(const IID& iid, void** out) override;

    // --- Membership (hmiplantobjectpropertyset_membership.cpp) -------------
    // Tried as a name first, then as a 1-based position in admission order;
    // WQ_E_FAIL (converted) and an empty result otherwise.
    WQRESULT Item(WQVARIANT key, WQVARIANT* result) override;
    // Type 9: the number of properties by node reference.
    WQRESULT get_Count(WQVARIANT* result) override;
    // Browses the owner's node and admits the members named by `names` (a
    // name or an array of variants); `result` gets an array of the named
    // properties the set then holds.
    WQRESULT Add(WQVARIANT names, WQVARIANT* result) override;
    // Removes the properties named by a string or an array of names.
    WQRESULT Remove(WQVARIANT names) override;

    // IWqArrayVariant: the properties in node-reference order (WQ_E_INVALIDARG
    // and WQ_E_NOTSUPPORTED unconverted). Walking the indices in order is
    // linear: a cursor remembers the last position.
    WQRESULT Count(uint32_t* out) override;
    WQRESULT ElementAt(uint32_t index, WQVARIANT* out) override;
    WQRESULT GetPtrAt(uint32_t index, WQVARIANT** out) override;

    // --- Reading and writing (hmiplantobjectpropertyset_readwrite.cpp) -----
    WQRESULT Read() override;
    WQRESULT Write() override;
    WQRESULT ReadAsync(WQVARIANT* result) override;
    WQRESULT WriteAsync(WQVARIANT* result) override;

    // Sends the node references (and, for a write, the values) of the set
    // with `reply`. PROPERTYSET_E_NOREQUEST (read) or WQ_E_FAIL (write)
    // when nothing is sent; otherwise the source's answer to the request.
    WQRESULT ReadPropertySet(HmiGfx::ICpmNodePropertyReadReply* reply);
    WQRESULT WritePropertySet(HmiGfx::ICpmNodePropertyWriteReply* reply);

    // Completions, called by the replies on the runtime's threads with the
    // answer's columns (lent). They distribute the rows into the properties
    // under the set mutex and return the completion result: WQ_E_FAIL for
    // columns of the wrong type or when no row names a property of the set,
    // WQ_E_INVALIDARG for an answer rejected as a whole (a column shorter
    // than the references, a value that does not hold what its type says;
    // nothing is distributed), a negative status as the source gave it.
    // Values are kept by value.
    WQRESULT OnPropertyReadComplete(const WQVARIANT& status, const WQVARIANT& nodeRefs,
                                    const WQVARIANT& values, const WQVARIANT& qualities,
                                    const WQVARIANT& timeStamps, const WQVARIANT& errors);
    WQRESULT OnPropertyWriteComplete(const WQVARIANT& status, const WQVARIANT& nodeRefs,
                                     const WQVARIANT& errors);

    // Settles `promise` (SettleScriptPromise, framework/scriptpromise.h):
    // resolved with the set for a non-negative `result`, rejected with
    // `result` (type 8) otherwise, or with the converted WQ_E_OUTOFMEMORY
    // when the settling runs out of memory; then the duration line of
    // `duration`. Without engine the promise stays unsettled.
    void CompleteAsync(WQRESULT result, HmiShd::IScriptPromise* promise,
                       const CDurationTrace& duration);

private:
    friend class ::CWqAtomicRefCount;
    friend const CPlantPropertyContainer& test_hooks::Properties(
        const CHmiPlantObjectPropertySet& set) noexcept;
    ~CHmiPlantObjectPropertySet() override;

    WQRESULT AddProperty(const WQVARIANT& names, WQVARIANT* result);
    // Removes the property named `name` from the three containers; what is
    // dropped goes to `dropped`, to be released after the lock.
    void RemoveName(const CWqString& name, CPlantPropertyContainer::InOrder& dropped);
    void ResetCursor() noexcept;

    CWqAtomicRefCount m_refCount;
    const std::shared_ptr<CHmiPlantObject> m_owner;
    const std::shared_ptr<CHmiPlantModel> m_plantModel;
    // Guards m_properties, m_cursor and m_cursorIndex.
    mutable std::recursive_mutex m_setLock;
    CPlantPropertyContainer m_properties;
    // The array view's last position: the entry at m_cursorIndex, or end().
    CPlantPropertyContainer::ByRef::const_iterator m_cursor;
    uint32_t m_cursorIndex = 0;
};

namespace test_hooks {
// The time a blocking Read or Write waits for its reply (30 seconds unless
// set); a zero or negative limit restores the default.
void SetPropertySetWaitLimit(std::chrono::milliseconds limit) noexcept;

// The set's properties, read without the set mutex: for a test that calls
// nothing on the set meanwhile.
inline const CPlantPropertyContainer& Properties(const CHmiPlantObjectPropertySet& set) noexcept
{
    return set.m_properties;
}
}  // namespace test_hooks

}  // namespace CCLumora
