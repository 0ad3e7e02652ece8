// Object-type extension classes of the in-memory runtime: two example
// classes that answer from the plant by node reference, and configurable
// test classes. Every class is created through the framework's class
// registry (WqCreateInstance) for IWqDispatch and implements
// IScriptHmiObjectTypeExtension (hmishd/objecttypeextension.h); its default
// member (member id 0) is what a script reaches under the configured name.
//
// The example classes are registered by name while a Runtime lives:
//   MemRuntime.AssetInfo     get: an object with Name, DisplayName, Type,
//                            Description and Reference (text), whose own
//                            default member is a one-line summary such as
//                            "Tank 1 (Tank): Raw milk"; a call gives that
//                            summary at once. WQ_E_NOTFOUND for an object
//                            without a node of the plant.
//   MemRuntime.OperatorNote  a text per node: get (or a call without
//                            arguments) gives it ("" until one is put), put
//                            (or a call with one argument) sets it from the
//                            first argument converted to text. The notes
//                            live until the Runtime shuts down.
// Neither keeps the extended object. Other member ids, and other kinds,
// give WQ_E_NOTFOUND.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wqcore/wqcore.h"

namespace MemRuntime {

inline constexpr const WQCHAR* kAssetInfoClassName = L"MemRuntime.AssetInfo";
inline constexpr const WQCHAR* kOperatorNoteClassName = L"MemRuntime.OperatorNote";
// {6F1D2B7A-3C54-4E8B-9A61-0D7E5C2B4F10}
inline constexpr CLSID CLSID_MemAssetInfo = {
    0x6F1D2B7A, 0x3C54, 0x4E8B, {0x9A, 0x61, 0x0D, 0x7E, 0x5C, 0x2B, 0x4F, 0x10}};
// {B3E8A9C2-71D4-4F06-8C3E-5A9B1D7F2E64}
inline constexpr CLSID CLSID_MemOperatorNote = {
    0xB3E8A9C2, 0x71D4, 0x4F06, {0x8C, 0x3E, 0x5A, 0x9B, 0x1D, 0x7F, 0x2E, 0x64}};

// Live extension objects and the objects their default members yield,
// process-wide; included in GetLiveCounts().
struct ExtensionCounts {
    int64_t extensions;
    int64_t values;
};
ExtensionCounts GetExtensionCounts();

// --- Test extension classes -------------------------------------------------

enum class ExtensionCreation : uint8_t {
    Object,  // a new extension object
    Fail,    // the creation fails with `createResult`
    Null,    // the creation succeeds without giving an object
};

// What the default member yields when it succeeds.
enum class ExtensionValue : uint8_t {
    Scalar,       // type 4 holding `scalar`
    Unknown,      // type 25: a value object (see below)
    Dispatch,     // type 53: a value object
    NullObject,   // type 53 holding null
    NotDispatch,  // type 25: an object that does not answer IWqDispatch
};

// A value object answers GetIDsOfNames for "Text" (id 1) and "Twice" (id 2,
// a method doubling its integer argument); its member 0 (any kind) gives the
// text "value default", "Text" (get) the text "value text". Every call on it
// is recorded.
struct TestExtensionSpec {
    ExtensionCreation creation = ExtensionCreation::Object;
    WQRESULT createResult = WQ_E_FAIL;
    bool implementsExtension = true;
    // Initialize's result.
    WQRESULT initializeResult = WQ_S_OK;
    // Initialize asks the extended object for `callBackName`
    // (GetIDsOfNames); the code is recorded.
    bool callBack = false;
    std::wstring callBackName = L"Name";
    // Initialize keeps a reference on the extended object until the
    // extension object goes.
    bool keepObject = false;
    ExtensionValue value = ExtensionValue::Scalar;
    int32_t scalar = 42;
    // Negative: the default member fails with it for that kind.
    WQRESULT failGet = WQ_S_OK;
    WQRESULT failPut = WQ_S_OK;
    WQRESULT failCall = WQ_S_OK;
    // False: the objects record nothing (for benchmarks).
    bool record = true;
};

// One Invoke as an extension or value object received it.
struct ExtensionCall {
    int32_t memberId;
    uint32_t kind;
    std::vector<std::string> args;  // rendered as in RequestRecord
    bool withResult;                // a result variant was passed
};

struct TestExtensionLog {
    uint32_t created = 0;                   // extension objects made
    std::vector<REF> initialized;           // node references given to Initialize
    std::vector<bool> objectGiven;          // Initialize got a non-null object
    std::vector<WQRESULT> callBacks;        // codes of the call-back look-ups
    std::vector<ExtensionCall> calls;       // on the extension objects
    std::vector<ExtensionCall> valueCalls;  // on their value objects
};

// Registers (or replaces) a test class under `className` with a class id
// of its own (written to *clsid when given). Test classes stay registered
// until UnregisterTestExtensions or the Runtime's shutdown.
WQRESULT RegisterTestExtension(const std::wstring& className, const TestExtensionSpec& spec,
                               CLSID* clsid = nullptr);
void UnregisterTestExtensions();
// What the class's objects recorded since it was registered.
TestExtensionLog TestExtensionLogOf(const std::wstring& className);

}  // namespace MemRuntime
