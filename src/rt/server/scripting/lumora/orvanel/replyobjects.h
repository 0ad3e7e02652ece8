// Reply objects: one class template per reply interface of the runtime's data
// sources. A requester binds a reply to itself (its handler `T`), passes it
// with a request, and the source later calls OnReply once on a thread of its
// own; the reply forwards the answer to the handler's completion operation
// and, when one is set, to a completion callback.
//
//   CWqInterfacePtr<CPlantObjectReadReply<CCpmSourceHandler>> reply(
//       new CPlantObjectReadReply<CCpmSourceHandler>());
//   reply->Bind(CWqInterfacePtr<CCpmSourceHandler>(this), request);
//   source->ReadNodes(nodes, language, reply.get());
//
// A reply holds one reference on its handler until it has answered or is
// destroyed, so a late answer never meets a destroyed handler.
//
// Matching answers to requests: a handler may bind a request id
// (`CReplyRequest`) into the reply. When the handler's completion operation
// accepts a `const CReplyRequest&` before the answer's arguments, it is
// called with that id, so it can drop an answer to a request it no longer
// waits for. When the handler has `OnReplyReleased(const CReplyRequest&)`,
// a reply destroyed without having answered calls it, so a waiting handler
// learns that no answer will come. Handlers without these operations get
// the plain calls.
//
// The answer's arguments are lent to the reply for the duration of OnReply:
// the reply never clears or takes them over, and a handler that keeps a
// value copies it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "framework/queryinterface.h"
#include "framework/wqatomicrefcount.h"
#include "framework/wqinterfaceptr.h"
#include "hmigfx/browsingsource.h"
#include "hmigfx/cpmsource.h"
#include "wqcore/wqcore.h"

namespace CCLumora {

// Every column of an answer (CReplyRequest::columns).
inline constexpr uint32_t kAllColumns = 0xFFFFFFFFu;

// Identifies one request of a handler; 0 is no request. `columns`: the
// answer columns its callers read, bit i for column i; the handler checks
// every column of the answer but copies only these.
struct CReplyRequest {
    uint64_t id = 0;
    uint32_t columns = kAllColumns;
};

namespace ReplyDetail {

template <class T, class = void>
struct HasReleaseNotice : std::false_type {
};
template <class T>
struct HasReleaseNotice<T, std::void_t<decltype(std::declval<T&>().OnReplyReleased(
                               std::declval<const CReplyRequest&>()))>> : std::true_type {
};

}  // namespace ReplyDetail

namespace test_hooks {
// True while a handler is bound to `reply` and no answer has been
// delivered.
template <class Reply>
bool IsBound(const Reply& reply) noexcept;
}  // namespace test_hooks

// What every reply template shares: reference count, binding, QueryInterface
// and the delivery of one answer. `Interface` is the reply interface, `kIid`
// its interface id.
template <class Interface, const IID& kIid, class T>
class CReplyObjectBase : public Interface {
public:
    using Handler = T;
    // Called with the handler and the result of its completion operation;
    // its own result is not used.
    using CompletionCallback = std::function<void(T*, WQRESULT)>;

    CReplyObjectBase() = default;
    CReplyObjectBase(const CReplyObjectBase&) = delete;
    CReplyObjectBase& operator=(const CReplyObjectBase&) = delete;

    uint32_t AddRef() override { return m_refCount.AddRef(); }
    uint32_t Release() override { return m_refCount.ReleaseAndDelete(this); }

    WQRESULT QueryInterface(const IID& iid, void** out) override
    {
        static constexpr InterfaceEntry<CReplyObjectBase> kInterfaces[] = {
            InterfaceRow<CReplyObjectBase, Interface>(IID_IWqUnknown),
            InterfaceRow<CReplyObjectBase, Interface>(kIid),
        };
        return QueryInterfaceFromTable(this, kInterfaces, iid, out);
    }

    // Binds the reply before it is passed with a request: the handler (the
    // reply holds one reference on it), the request it answers and an
    // optional completion callback. A shared owner of the handler gives the
    // reply a reference of its own.
    void Bind(CWqInterfacePtr<T> handler, CReplyRequest request = {},
              CompletionCallback callback = {})
    {
        m_handler = std::move(handler);
        m_request = request;
        m_callback = std::move(callback);
    }
    void Bind(const std::shared_ptr<T>& handler, CReplyRequest request = {},
              CompletionCallback callback = {})
    {
        Bind(CWqInterfacePtr<T>(handler.get()), request, std::move(callback));
    }
    void SetHandler(const std::shared_ptr<T>& handler) noexcept
    {
        m_handler = CWqInterfacePtr<T>(handler.get());
    }
    void SetRequest(CReplyRequest request) noexcept { m_request = request; }
    void SetCompletionCallback(CompletionCallback callback) { m_callback = std::move(callback); }

    const CReplyRequest& Request() const noexcept { return m_request; }

protected:
    friend class ::CWqAtomicRefCount;
    template <class Reply>
    friend bool test_hooks::IsBound(const Reply& reply) noexcept;

    // Drops the callback, then the handler; a handler still bound (the reply
    // was never answered) is told first, when it wants to know.
    virtual ~CReplyObjectBase()
    {
        m_callback = nullptr;
        if (m_handler) {
            if constexpr (ReplyDetail::HasReleaseNotice<T>::value) {
                m_handler->OnReplyReleased(m_request);
            }
            m_handler.reset();
        }
    }

    // Delivers one answer: `complete` calls the handler's completion
    // operation with `args`, preceded by the request when the operation
    // takes it. Only the first call reaches the handler; later calls, and
    // calls on a reply without handler, give WQ_E_FAIL.
    template <class Complete, class... Args>
    WQRESULT Deliver(const Complete& complete, const Args&... args)
    {
        // Taken before anything else, so that two answers racing on one
        // reply cannot both reach the handler.
        if (m_answered.exchange(true, std::memory_order_acq_rel) || !m_handler) {
            return WQ_E_FAIL;
        }
        const CWqInterfacePtr<T> handler = std::move(m_handler);
        WQRESULT result;
        if constexpr (std::is_invocable_v<const Complete&, T&, const CReplyRequest&,
                                          const Args&...>) {
            result = static_cast<WQRESULT>(complete(*handler.get(), m_request, args...));
        } else {
            result = static_cast<WQRESULT>(complete(*handler.get(), args...));
        }
        if (m_callback) {
            const CompletionCallback callback = std::move(m_callback);
            m_callback = nullptr;
            callback(handler.get(), result);
        }
        return result;
    }

private:
    CWqAtomicRefCount m_refCount;
    CWqInterfacePtr<T> m_handler;
    CompletionCallback m_callback;
    CReplyRequest m_request;
    std::atomic<bool> m_answered{false};
};

template <class Reply>
bool test_hooks::IsBound(const Reply& reply) noexcept
{
    return static_cast<bool>(reply.m_handler);
}

// Answer to ICpmSource::ReadNodes: T::OnReadComplete(status, seven columns).
template <class T>
class CPlantObjectReadReply final
    : public CReplyObjectBase<HmiGfx::ICpmNodeReadReply, HmiGfx::IID_ICpmNodeReadReply, T> {
public:
    WQRESULT OnReply(WQVARIANT status, WQVARIANT nodeRefs, WQVARIANT names, WQVARIANT secondNames,
                     WQVARIANT typeRefs, WQVARIANT texts, WQVARIANT viewPaths,
                     WQVARIANT results) override
    {
        const auto complete = [](T& h, const auto&... a) -> decltype(h.OnReadComplete(a...)) {
            return h.OnReadComplete(a...);
        };
        return this->Deliver(complete, status, nodeRefs, names, secondNames, typeRefs, texts,
                             viewPaths, results);
    }
};

// Answer to ICpmSource::FindNodeTypes: T::OnNodeTypeReadComplete(status, two
// columns).
template <class T>
class CPlantObjectTypeReadReply final
    : public CReplyObjectBase<HmiGfx::ICpmNodeTypeReadReply, HmiGfx::IID_ICpmNodeTypeReadReply, T> {
public:
    WQRESULT OnReply(WQVARIANT status, WQVARIANT typeRefs, WQVARIANT typeNames) override
    {
        const auto complete = [](T& h,
                                 const auto&... a) -> decltype(h.OnNodeTypeReadComplete(a...)) {
            return h.OnNodeTypeReadComplete(a...);
        };
        return this->Deliver(complete, status, typeRefs, typeNames);
    }
};

// Answer to ICpmSource::Read and ICpmSource::Query:
// T::OnPropertyReadComplete(status, five columns).
template <class T>
class CPlantObjectPropertyReadReply final
    : public CReplyObjectBase<HmiGfx::ICpmNodePropertyReadReply,
                              HmiGfx::IID_ICpmNodePropertyReadReply, T> {
public:
    WQRESULT OnReply(WQVARIANT status, WQVARIANT nodeRefs, WQVARIANT values, WQVARIANT qualities,
                     WQVARIANT timeStamps, WQVARIANT results) override
    {
        const auto complete = [](T& h,
                                 const auto&... a) -> decltype(h.OnPropertyReadComplete(a...)) {
            return h.OnPropertyReadComplete(a...);
        };
        return this->Deliver(complete, status, nodeRefs, values, qualities, timeStamps, results);
    }
};

// Answer to ICpmSource::Write: T::OnPropertyWriteComplete(status, two
// columns).
template <class T>
class CPlantObjectPropertyWriteReply final
    : public CReplyObjectBase<HmiGfx::ICpmNodePropertyWriteReply,
                              HmiGfx::IID_ICpmNodePropertyWriteReply, T> {
public:
    WQRESULT OnReply(WQVARIANT status, WQVARIANT nodeRefs, WQVARIANT results) override
    {
        const auto complete = [](T& h,
                                 const auto&... a) -> decltype(h.OnPropertyWriteComplete(a...)) {
            return h.OnPropertyWriteComplete(a...);
        };
        return this->Deliver(complete, status, nodeRefs, results);
    }
};

// Answer to ICpmSource::ReadAttributes: T::OnAttributeReadComplete(status,
// four columns).
template <class T>
class CPlantObjectAttributeReadReply final
    : public CReplyObjectBase<HmiGfx::ICpmNodeAttributeReadReply,
                              HmiGfx::IID_ICpmNodeAttributeReadReply, T> {
public:
    WQRESULT OnReply(WQVARIANT status, WQVARIANT nodeRefs, WQVARIANT attributeIds, WQVARIANT values,
                     WQVARIANT results) override
    {
        const auto complete = [](T& h,
                                 const auto&... a) -> decltype(h.OnAttributeReadComplete(a...)) {
            return h.OnAttributeReadComplete(a...);
        };
        return this->Deliver(complete, status, nodeRefs, attributeIds, values, results);
    }
};

// Answer to IBrowsingSource::GetEnumSource: T::OnEnumSource(context, status,
// item count, enumeration source, more). The enumeration source is lent
// for the call: a handler that keeps it takes a reference.
template <class T>
class CBrowseSourceReadReply final
    : public CReplyObjectBase<HmiGfx::IBrowsingSourceReadReply,
                              HmiGfx::IID_IBrowsingSourceReadReply, T> {
public:
    WQRESULT OnReply(WQVARIANT context, WQVARIANT status, uint32_t itemCount,
                     HmiGfx::IEnumSource* enumSource, bool more) override
    {
        const auto complete = [](T& h, const auto&... a) -> decltype(h.OnEnumSource(a...)) {
            return h.OnEnumSource(a...);
        };
        return this->Deliver(complete, context, status, itemCount, enumSource, more);
    }
};

// Answer to IEnumSource::GetObjects: T::OnGetObjects(context, status, ten
// columns).
template <class T>
class CEnumSourceReply final
    : public CReplyObjectBase<HmiGfx::IEnumSourceReadReply, HmiGfx::IID_IEnumSourceReadReply, T> {
public:
    WQRESULT OnReply(WQVARIANT context, WQVARIANT status, WQVARIANT column1, WQVARIANT column2,
                     WQVARIANT column3, WQVARIANT column4, WQVARIANT column5, WQVARIANT column6,
                     WQVARIANT column7, WQVARIANT column8, WQVARIANT column9,
                     WQVARIANT column10) override
    {
        const auto complete = [](T& h, const auto&... a) -> decltype(h.OnGetObjects(a...)) {
            return h.OnGetObjects(a...);
        };
        return this->Deliver(complete, context, status, column1, column2, column3, column4, column5,
                             column6, column7, column8, column9, column10);
    }
};

}  // namespace CCLumora
