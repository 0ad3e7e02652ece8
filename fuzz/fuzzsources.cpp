/*
 * Turns fuzzer input into replies of three fake data sources. A source is created through the
 * registered class and Create, except the enumeration source, which the browsing source makes
 * itself. The request methods ignore their arguments and go through Respond, which picks the kind
 * of answer, has the values made and passes them on with OnReply before the request returns.
 * Values and choices come from the two pointers that AnswerFrom sets, shared by all sources, so
 * these must be set before a request can be answered and reset before their targets die.
 */
#include "fuzzsources.h"

#include <cstddef>
#include <utility>

#include "hmigfx/browsingsource.h"
#include "hmigfx/cpmsource.h"
#include "testobject.h"
#include "wqcore/wqhost.h"

namespace lumora_fuzz {

namespace {

// {5E0C2B0D-7A43-4C39-9E8B-2B1A7D5E3F01}
constexpr CLSID kFuzzCpmClsid = {
    0x5E0C2B0D, 0x7A43, 0x4C39, {0x9E, 0x8B, 0x2B, 0x1A, 0x7D, 0x5E, 0x3F, 0x01}};
// {5E0C2B0D-7A43-4C39-9E8B-2B1A7D5E3F02}
constexpr CLSID kFuzzBrowsingClsid = {
    0x5E0C2B0D, 0x7A43, 0x4C39, {0x9E, 0x8B, 0x2B, 0x1A, 0x7D, 0x5E, 0x3F, 0x02}};

// Borrowed, not owned. A null g_values means that requests are refused; when it is set, g_reader
// must be set too, because NextAnswer and Status use it without a check.
ValueMaker* g_values = nullptr;
ByteReader* g_reader = nullptr;

// ValueMaker::Column needs the array bit in these types: without it, it makes an arbitrary value
// instead of an array.
constexpr uint16_t kRefs = WQVT_ARRAY | WQVT_REF;
constexpr uint16_t kStrings = WQVT_ARRAY | WQVT_STR;
constexpr uint16_t kVariants = WQVT_ARRAY | WQVT_VARIANT;
constexpr uint16_t kNumbers = WQVT_ARRAY | WQVT_UI4;
constexpr uint16_t kTimes = WQVT_ARRAY | WQVT_TIME;

// What a request does with its reply.
enum class Answer { Refuse, Never, Once, Twice };

// Takes one byte of input: remainders 0, 1 and 2 pick the rare answers and 3 to 9 answer once.
// Past the end of the input the byte reads as 0, so an exhausted input refuses further requests.
Answer NextAnswer()
{
    if (g_values == nullptr) {
        return Answer::Refuse;
    }
    switch (g_reader->Below(10)) {
        case 0:
            return Answer::Refuse;
        case 1:
            return Answer::Never;
        case 2:
            return Answer::Twice;
        default:
            return Answer::Once;
    }
}

// A refusal's status: mostly WQ_E_FAIL, sometimes any negative code.
WQRESULT Refusal()
{
    // Setting the top bit makes the code negative whatever was read, for example 5 becomes
    // 0x80000005, so that a refusal is not taken for success.
    return g_reader != nullptr && g_reader->Flag()
               ? static_cast<WQRESULT>(g_reader->U32() | 0x80000000u)
               : WQ_E_FAIL;
}

// An answer's status: mostly 0, sometimes any value.
WQVARIANT& Status()
{
    // Both branches return a value kept by the maker, not a local one, because the reference is
    // used after this function has returned.
    if (g_reader->Below(4) == 0) {
        return g_values->Make();
    }
    WQVARIANT status;
    WqVariantInit(&status);
    status.vt = WQVT_UI4;
    return g_values->Keep(status);
}

// Answers `reply` as the input says: refused, never, once or twice, each
// answer made by `answerOnce`.
template <class Reply, class AnswerOnce>
WQRESULT Respond(Reply* reply, const AnswerOnce& answerOnce)
{
    // Chosen before the null check, so a request without a reply uses up its byte of input as
    // well.
    const Answer answer = NextAnswer();
    if (reply == nullptr || answer == Answer::Refuse) {
        return Refusal();
    }
    if (answer == Answer::Never) {
        return WQ_S_OK;
    }
    // Each pass calls answerOnce again, so a second answer draws new values and can differ from
    // the first.
    for (int i = 0; i < (answer == Answer::Twice ? 2 : 1); ++i) {
        answerOnce();
    }
    return WQ_S_OK;
}

// The index sequence unpacks the array into separate arguments: three values become
// OnReply(*values[0], *values[1], *values[2]).
template <class Reply, size_t... I>
void Deliver(Reply* reply, WQVARIANT* const (&values)[sizeof...(I)], std::index_sequence<I...>)
{
    reply->OnReply(*values[I]...);
}

// Calls `reply` with the values in order (each made before the call, in the
// order of the input, whatever the compiler's order of arguments).
template <class Reply, size_t N>
void Deliver(Reply* reply, WQVARIANT* const (&values)[N])
{
    Deliver(reply, values, std::make_index_sequence<N>());
}

// An answer of a status and new columns of the given types.
template <class Reply, class... Types>
WQRESULT RespondWithColumns(Reply* reply, Types... types)
{
    return Respond(reply, [&] {
        // A braced list is evaluated from left to right, so the status reads its input before the
        // first column does. The pointers are used after the whole list is made, which relies on
        // kept values staying in place while others are added.
        WQVARIANT* const values[] = {&Status(), &g_values->Column(types)...};
        Deliver(reply, values);
    });
}

// Each request differs only in its column types, which have to match the parameters of the reply
// interface in number and order. Read and Query share one layout because they answer through the
// same interface.
class FuzzCpmSource final : public lumora_test::TestObject<HmiGfx::ICpmSource> {
public:
    FuzzCpmSource() : TestObject(HmiGfx::IID_ICpmSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved6() override { return WQ_E_NOTIMPL; }
    WQRESULT Read(WQVARIANT, HmiGfx::ICpmNodePropertyReadReply* reply) override
    {
        return RespondWithColumns(reply, kRefs, kVariants, kNumbers, kTimes, kNumbers);
    }
    WQRESULT Write(WQVARIANT, WQVARIANT, HmiGfx::ICpmNodePropertyWriteReply* reply) override
    {
        return RespondWithColumns(reply, kRefs, kNumbers);
    }
    WQRESULT Query(WQVARIANT, WQSTR, WQSTR, WQSTR,
                   HmiGfx::ICpmNodePropertyReadReply* reply) override
    {
        return RespondWithColumns(reply, kRefs, kVariants, kNumbers, kTimes, kNumbers);
    }
    WQRESULT ReadNodes(WQVARIANT, uint32_t, HmiGfx::ICpmNodeReadReply* reply) override
    {
        return RespondWithColumns(reply, kRefs, kStrings, kStrings, kRefs, kStrings, kVariants,
                                  kNumbers);
    }
    WQRESULT Reserved11() override { return WQ_E_NOTIMPL; }
    WQRESULT FindNodeTypes(WQVARIANT, WQVARIANT, WQVARIANT,
                           HmiGfx::ICpmNodeTypeReadReply* reply) override
    {
        return RespondWithColumns(reply, kRefs, kStrings);
    }
    WQRESULT ReadAttributes(WQVARIANT, WQVARIANT,
                            HmiGfx::ICpmNodeAttributeReadReply* reply) override
    {
        return RespondWithColumns(reply, kVariants, kVariants, kVariants, kVariants);
    }
};

// Created by FuzzBrowsingSource for one answer and handed out through its reply, so it has no
// class registration of its own.
class FuzzEnumSource final : public lumora_test::TestObject<HmiGfx::IEnumSource> {
public:
    FuzzEnumSource() : TestObject(HmiGfx::IID_IEnumSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT GetObjects(uint32_t, uint32_t, HmiGfx::IEnumSourceReadReply* reply) override
    {
        return Respond(reply, [&] {
            // Twelve values in the order of OnReply's parameters; the first and last are not
            // columns and may be of any kind.
            WQVARIANT* const values[] = {&g_values->Make(),
                                         &Status(),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kStrings),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Column(kVariants),
                                         &g_values->Make()};
            Deliver(reply, values);
        });
    }
};

class FuzzBrowsingSource final : public lumora_test::TestObject<HmiGfx::IBrowsingSource> {
public:
    FuzzBrowsingSource() : TestObject(HmiGfx::IID_IBrowsingSource) {}
    WQRESULT Reserved4() override { return WQ_E_NOTIMPL; }
    WQRESULT Reserved5() override { return WQ_E_NOTIMPL; }
    WQRESULT GetEnumSource(WQVARIANT, uint32_t, WQVARIANT, WQSTR, WQSTR, uint32_t, uint32_t,
                           uint32_t, uint32_t, HmiGfx::IBrowsingSourceReadReply* reply) override
    {
        return Respond(reply, [&] {
            // An enumeration source, none, and any item count.
            FuzzEnumSource* enumSource = g_reader->Below(6) == 0 ? nullptr : new FuzzEnumSource();
            // Drawn independently of enumSource, so a null source can come with a large count and
            // a real one with 0.
            const uint32_t count = g_reader->Flag() ? g_reader->Below(8) : g_reader->U32();
            const bool more = g_reader->Flag();
            // Made in statements of their own so that the input is read in a fixed order; as
            // arguments of the call the order would be up to the compiler.
            WQVARIANT& context = g_values->Make();
            WQVARIANT& status = Status();
            reply->OnReply(context, status, count, enumSource, more);
            // Gives up the reference held since new. A receiver that wants the source after
            // OnReply must have taken its own.
            if (enumSource != nullptr) {
                enumSource->Release();
            }
        });
    }
};

template <class Source>
WQRESULT Create(void*, IWqUnknown*, const IID* iid, void** out)
{
    // The new object starts with a reference of its own. QueryInterface adds the caller's on
    // success, and Release then drops the first one; if the interface is refused, that Release
    // leaves no reference and the object goes away.
    auto* source = new Source();
    const WQRESULT hr = source->QueryInterface(*iid, out);
    source->Release();
    return hr;
}

}  // namespace

FuzzSources::FuzzSources()
{
    // The classes are registered before the configuration entries that name them, so an entry does
    // not point at an unknown class.
    WqRegisterClass(&kFuzzCpmClsid, nullptr, &Create<FuzzCpmSource>, nullptr);
    WqRegisterClass(&kFuzzBrowsingClsid, nullptr, &Create<FuzzBrowsingSource>, nullptr);
    const WqClassEntry cpm{true, kFuzzCpmClsid, nullptr};
    WqConfigSetClassEntries(L"CpmSource", &cpm, 1);
    const WqClassEntry browsing{true, kFuzzBrowsingClsid, nullptr};
    WqConfigSetClassEntries(L"BrowsingSource", &browsing, 1);
}

FuzzSources::~FuzzSources()
{
    // Cuts the sources off from the input first: an object that outlives the registration then
    // refuses requests instead of using a dead maker. The keys go before the classes they name.
    AnswerFrom(nullptr, nullptr);
    WqConfigRemoveKey(L"CpmSource");
    WqConfigRemoveKey(L"BrowsingSource");
    WqUnregisterClass(&kFuzzCpmClsid);
    WqUnregisterClass(&kFuzzBrowsingClsid);
}

// Stores plain pointers, so the caller must pass null before the maker or reader is destroyed.
// Pass both or neither.
void FuzzSources::AnswerFrom(ValueMaker* values, ByteReader* reader)
{
    g_values = values;
    g_reader = reader;
}

}  // namespace lumora_fuzz
