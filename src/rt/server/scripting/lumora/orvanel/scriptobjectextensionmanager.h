// The object-type extension manager: the extra script members that the
// extension configuration (extensionconfiguration.h) adds to a plant object.
//
// A plant object makes its manager the first time a script asks it for a
// name its own member table does not know. The manager then creates one
// object of every configured class through the framework (for IWqDispatch),
// hands each one the plant object's node reference and the plant object
// through IScriptHmiObjectTypeExtension::Initialize, and numbers the created
// ones from 0x1000001 up in configuration order (a class that cannot be
// created uses no id). A script's call of such a member invokes the
// extension object's default member (member id 0) with the script's kind
// and arguments; an object that it yields reaches the script wrapped in a
// CScriptPropertyAsFunctionHandler, so that the member can be read like a
// property and called like a function.
//
// Names: one process-wide table, built once from the cached configuration
// list, maps a name folded to lower case ("A" to "Z" only) to its list
// position; each manager maps positions to its own ids, and of names equal
// ignoring case its last created one wins. A look-up copies and allocates
// nothing.
//
// Ownership and threads: the plant object owns its manager (shared
// ownership); the manager owns one reference per extension object and keeps
// neither the plant object nor its node. It is used on the plant object's
// (the script engine's) thread and has no lock; it is not changed after its
// constructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/wqinterfaceptr.h"
#include "framework/wqstring.h"
#include "orvanel/extensionconfiguration.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

class ExtensionNameTable;

// One created extension.
struct ExtensionMember {
    CWqString name;
    int32_t memberId;
    // Null only when the framework reported success without an object.
    CWqInterfacePtr<IWqDispatch> object;
};

class CScriptObjectExtensionManager {
public:
    // The first extension id; ids from kExtensionIdBase up are extension ids.
    static constexpr int32_t kExtensionIdBase = 0x1000000;
    static constexpr int32_t kFirstExtensionId = 0x1000001;

    // Loads the configuration of `typeName` (folder `prefixedTypeName` +
    // "Extension") and creates the extensions for the object `object` of
    // node `node` (null: no node).
    CScriptObjectExtensionManager(const REF* node, const CWqString& typeName,
                                  const CWqString& prefixedTypeName, IWqDispatch* object);
    CScriptObjectExtensionManager(const CScriptObjectExtensionManager&) = delete;
    CScriptObjectExtensionManager& operator=(const CScriptObjectExtensionManager&) = delete;

    // Looks up the names whose entry of `ids` the plant object's own table
    // left at -1 and writes the id of every one an extension answers; every
    // other entry is kept. 0 when every name was found here, else
    // WQ_E_NOTFOUND (also when the own table resolved some of the names).
    WQRESULT GetIDsOfNames(WQSTR* names, uint32_t count, int32_t* ids) const noexcept;
    // Calls the extension's default member:
    //   an id that is no member of this manager: WQ_E_NOTFOUND; a member
    //   without object: WQ_E_POINTER;
    //   a failing get: 0, the result holds the extension object itself (type
    //   53); a failing put or call: the extension's code, result untouched;
    //   a usable object value (type 25 or 53, answering IWqDispatch): a
    //   handler over it (type 53); any other value as it is. 0.
    // Without a result variant nothing is written, no handler is made and
    // the result is the extension's code (0 for the fall-back). A result
    // variant that cannot be cleared gives that code and is not written.
    WQRESULT Invoke(int32_t memberId, uint32_t kind, WQDISPPARAMS* params, WQVARIANT* result) const;

    static bool IsExtensionDispId(int32_t memberId) noexcept
    {
        return memberId >= kExtensionIdBase;
    }

    // The configuration of `typeName`, read on the first call for it in the
    // process (serialised by one process-wide recursive mutex) and cached
    // until module exit, also when it is empty. Every failure gives a
    // shorter or empty list; running out of memory may instead throw
    // std::bad_alloc, and nothing is then cached. Implemented with the
    // reader, in extensionconfiguration.cpp.
    static std::shared_ptr<const ExtensionConfigList> LoadExtensionConfiguration(
        const std::wstring& typeName, const std::wstring& prefixedTypeName);

    const std::vector<ExtensionMember>& Members() const noexcept { return m_members; }

private:
    void CreateExtension(const ExtensionConfigEntry& entry, size_t position, const REF* node,
                         IWqDispatch* object);

    // The process-wide name table.
    const ExtensionNameTable* m_names = nullptr;
    // Member id - kFirstExtensionId indexes the members.
    std::vector<ExtensionMember> m_members;
    // By name slot of the process-wide table: this manager's id, or -1.
    std::vector<int32_t> m_idBySlot;
};

}  // namespace CCLumora
