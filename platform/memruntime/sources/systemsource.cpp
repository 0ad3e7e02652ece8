/*
 * Answers requests for the names behind references, for the id of the local system and for the
 * current language. Each request takes its answer plan and logs itself before it checks its
 * arguments, and a null output argument is reported ahead of a refusal by the plan. Plant data is
 * read under a shared lock, while the language is an atomic value read without it. Name lists go
 * out through HandOutResults, the one place here where a Malformed plan has an effect; the other
 * two requests then answer normally.
 */
#include "sources/systemsource.h"

#include "plant/lookup.h"
#include "sources/core.h"
#include "sources/cpmsource.h"
#include "sources/nameresolver.h"

namespace MemRuntime::internal {

namespace {

bool Refuses(const AnswerPlan& plan)
{
    return plan.delivery == Delivery::Refuse || plan.delivery == Delivery::FailStatus;
}

}  // namespace

SystemSource::SystemSource(std::shared_ptr<Core> core)
    : m_core(std::move(core)), m_counted(LiveCounters().sources)
{
}

WQRESULT SystemSource::QueryInterface(const IID& iid, void** out)
{
    return QuerySingle<HmiGfx::ISystemSource>(this, iid, HmiGfx::IID_ISystemSource, out);
}

// The kind selects which items may be named: 0 nodes and properties, 20 connections, 22 systems.
// An element that does not fit gives an empty value in its place, so the names stay aligned with
// the references.
WQRESULT SystemSource::GetNames(uint32_t kind, IWqArrayVariant* refs, IWqArrayVariant** names)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::System, Op::GetNames);
    if (m_core->Logging()) {
        std::string list = "null";
        if (refs) {
            // Starts at 0 because the result of Count is not looked at for the log; a failing call
            // is then shown as an empty list.
            uint32_t n = 0;
            list = "list[";
            refs->Count(&n);
            for (uint32_t i = 0; i < n; ++i) {
                Var e;
                refs->ElementAt(i, &e.v);
                list += (i ? ", " : "") + Describe(e.v);
            }
            list += "]";
        }
        m_core->Log(Source::System, Op::GetNames,
                    {std::to_string(kind), list, DescribeObject(names)});
    }
    if (!refs || !names) {
        return WQ_E_POINTER;
    }
    if (Refuses(plan)) {
        return plan.status;
    }
    if (kind != 0 && kind != 20 && kind != 22) {
        return WQ_E_INVALIDARG;
    }
    uint32_t count = 0;
    // Unlike in the log, a failure here ends the request, and `names` stays untouched.
    WQRESULT r = refs->Count(&count);
    if (r < 0) {
        return r;
    }
    std::vector<Var> out;
    out.reserve(count);
    {
        std::shared_lock<std::shared_mutex> lock(m_core->mutex);
        const Plant& p = m_core->plant();
        for (uint32_t i = 0; i < count; ++i) {
            Var e;
            // An unreadable element becomes an empty value, so it still gets its row.
            if (refs->ElementAt(i, &e.v) < 0) {
                WqVariantInit(&e.v);
            }
            const WQVARIANT v = Deref(e.v);
            Item it = ItemOfVariant(p, v);
            if (kind == 22) {
                // Any reference of a system names the system, also one of an
                // item that the plant does not list.
                uint32_t sys = it.system;
                // The reference may come directly or inside a structured reference; for other
                // types it is null and only the item found above can supply the system.
                const REF* ref = v.vt == WQVT_REF
                                     ? v.refVal
                                     : (v.vt == WQVT_SREF && v.srefVal ? v.srefVal->ref : nullptr);
                // Used only when the lookup gave no system. For a reference {2,0,0,7,0,0} to an
                // unlisted item, the first number alone selects the system with id 2.
                if (sys == kNone && ref) {
                    sys = SystemIndexById(p, ref->n[0]);
                }
                // The item found is replaced by its system, so a reference to "Plant1::Tank1" is
                // answered with "Plant1::". If no system is known, the item stays empty and fails
                // the test below.
                it = Item{};
                if (sys != kNone) {
                    it.kind = Item::Kind::System;
                    it.system = sys;
                }
            }
            const bool fits =
                (kind == 0 && (it.kind == Item::Kind::Node || it.kind == Item::Kind::Property)) ||
                (kind == 20 && it.kind == Item::Kind::Connection) ||
                (kind == 22 && it.kind == Item::Kind::System);
            out.push_back(fits ? MakeString(FullName(p, it)) : Var());
        }
    }
    return HandOutResults(plan, std::move(out), names);
}

WQRESULT SystemSource::GetSystemId(uint32_t* id)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::System, Op::GetSystemId);
    if (m_core->Logging()) {
        m_core->Log(Source::System, Op::GetSystemId, {DescribeObject(id)});
    }
    if (!id) {
        return WQ_E_POINTER;
    }
    if (Refuses(plan)) {
        return plan.status;
    }
    // The lock covers the walk from the plant to its local system, which must not change in
    // between. `id` is written only on success.
    std::shared_lock<std::shared_mutex> lock(m_core->mutex);
    *id = m_core->plant().Local().id;
    return WQ_S_OK;
}

LocalizationSource::LocalizationSource(std::shared_ptr<Core> core)
    : m_core(std::move(core)), m_counted(LiveCounters().sources)
{
}

WQRESULT LocalizationSource::QueryInterface(const IID& iid, void** out)
{
    return QuerySingle<HmiGfx::ILocalizationSource>(this, iid, HmiGfx::IID_ILocalizationSource,
                                                    out);
}

// The context appears in the log but has no influence on the answer: every context gets the
// runtime's one language.
WQRESULT LocalizationSource::GetLanguage(SREF* context, IWqUnknown** object, uint32_t* language)
{
    const AnswerPlan plan = m_core->BeginRequest(Source::Localization, Op::GetLanguage);
    if (m_core->Logging()) {
        std::string arg = "null";
        if (context) {
            Var v = MakeSRef(context->ref, std::wstring_view(WqStringText(context->name),
                                                             WqStringLen(context->name)));
            arg = Describe(v.v);
        }
        m_core->Log(Source::Localization, Op::GetLanguage,
                    {arg, DescribeObject(object), DescribeObject(language)});
    }
    if (!language) {
        return WQ_E_POINTER;
    }
    if (Refuses(plan)) {
        return plan.status;
    }
    *language = m_core->language.load();
    // This output is optional, unlike the language. The source hands out itself, so it adds a
    // reference first, which the caller has to release.
    if (object) {
        AddRef();
        *object = this;
    }
    return WQ_S_OK;
}

}  // namespace MemRuntime::internal
