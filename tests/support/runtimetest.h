// Helpers for tests that run against the in-memory runtime: a small test
// plant, a fixture that starts a runtime and checks every live count at the
// end, and reply and sink objects that record what the sources send them.
// The value makers and readers (values.h) are available here by their short
// names too.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hmigfx/hmigfx.h"
#include "livecounts.h"
#include "memruntime/memruntime.h"
#include "testobject.h"
#include "values.h"
#include "wqcore/wqcore.h"

namespace lumora_runtime_test {

using namespace std::chrono_literals;

// A small plant: two systems, two views, node types with properties,
// instance screens, a connection and alarms in every state. Tank2 (id 12)
// stands before Tank1 (id 11) in the file.
inline constexpr const char* kSmallPlant = R"PLANT(<?xml version="1.0" encoding="UTF-8"?>
<plant localSystem="Plant1" language="1033">
  <system name="Plant1" id="1" defaultView="Production">
    <connection name="PLC_North"/>
    <screen name="TankFaceplate" path="Screens/Faceplates/Tank"/>
    <screen name="TankTrend" path="Screens/Trends/Tank"/>
    <nodeType name="Site"/>
    <nodeType name="Area"/>
    <nodeType name="Tank">
      <property name="Level" type="int32"/>
      <property name="Temperature" type="int32"/>
      <property name="Product" type="string"/>
      <property name="Capacity" type="uint32" access="read" default="5000"/>
    </nodeType>
    <nodeType name="Pump">
      <property name="Running" type="bool"/>
      <property name="Speed" type="int32"/>
    </nodeType>
    <view name="Production"/>
    <view name="Maintenance"/>
    <node id="1" name="North" type="Site">
      <path view="Production">North</path>
      <path view="Maintenance">Building1</path>
    </node>
    <node id="2" name="Area1" type="Area">
      <path view="Production">North/Area1</path>
    </node>
    <node id="12" name="Tank2" type="Tank">
      <path view="Production">North/Area1/Tank2</path>
      <value property="Level" value="15"/>
    </node>
    <node id="11" name="Tank1" type="Tank" displayName="Tank 1" description="Raw milk">
      <path view="Production">North/Area1/Tank1</path>
      <path view="Maintenance">Building1/Tank1</path>
      <value property="Level" value="72" quality="192" time="2026-01-01T10:00:00Z"/>
      <value property="Temperature" value="4"/>
      <value property="Product" value="Milk"/>
      <text language="1031" displayName="Tank 1 (Rohmilch)" description="Rohmilch"/>
      <screen name="TankFaceplate"/>
      <screen name="TankTrend"/>
    </node>
    <node id="20" name="Pump1" type="Pump">
      <path view="Production">North/Area1/Pump1</path>
      <value property="Running" value="true"/>
      <value property="Speed" value="1450"/>
    </node>
    <node id="30" name="Spare" type="Pump"/>
    <alarm id="1" node="Tank1" tag="Level" class="Alarm" priority="10" text="Level high"
           connection="PLC_North" time="2026-01-01T10:05:00Z">
      <text language="1031">Fuellstand hoch</text>
      <attribute name="InfoText" value="Check the inlet"/>
      <parameter property="Level"/>
      <parameter type="int32" value="90"/>
    </alarm>
    <alarm id="2" node="Pump1" class="Warning" priority="5" state="acknowledged" text="Pump vibration"
           user="op1"/>
    <alarm id="3" node="Tank2" class="Alarm" priority="7" state="normal" text="Level low"/>
    <alarm id="4" node="Tank2" class="Alarm" priority="8" state="cleared" text="Temperature high"/>
  </system>
  <system name="Plant2" id="2">
    <nodeType name="Tank">
      <property name="Level" type="int32"/>
    </nodeType>
    <view name="Production"/>
    <node id="1" name="South" type="Tank">
      <path view="Production">South</path>
    </node>
    <alarm id="1" node="South" class="Alarm" priority="3" text="Plant2 level"/>
  </system>
</plant>
)PLANT";

// Path of examples/plant.xml.
std::string ExamplePlantPath();

// --- Values ---------------------------------------------------------------------

using lumora_test::At;
using lumora_test::Count;
using lumora_test::I4;
using lumora_test::I4List;
using lumora_test::NewList;
using lumora_test::NewListOf;
using lumora_test::Ptr;
using lumora_test::RefIn;
using lumora_test::RefList;
using lumora_test::RefText;
using lumora_test::RefVar;
using lumora_test::Str;
using lumora_test::StrList;
using lumora_test::Text;
using lumora_test::TStr;
using lumora_test::TVar;
using lumora_test::U32;
using lumora_test::UI4;
using lumora_test::UI4List;
using lumora_test::VarList;
using lumora_test::VarListOf;

// --- Recording replies and sinks ------------------------------------------------

struct Call {
    std::string what;        // the operation that was called
    std::vector<TVar> args;  // deep copies of its variant arguments
    uint32_t itemCount = 0;  // browse replies
    bool hasEnumSource = false;
    std::thread::id thread;
};

// The calls an object received, in order; thread-safe.
class CallLog {
public:
    void Add(Call c);
    size_t Size() const;
    // Waits until `count` calls are recorded and their hooks have run, so
    // that nothing a hook refers to is used after the wait returns.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 5s) const;
    // A deep copy of call `i` (empty when there is none).
    const Call& At(size_t i) const;
    // Runs after each call has been recorded, on the calling thread.
    std::function<void(const Call&)> hook;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::unique_ptr<Call>> m_calls;
    size_t m_finished = 0;  // calls whose hook has run; guarded by m_mutex
};

template <class Iface>
class Recorder : public lumora_test::TestObject<Iface> {
public:
    explicit Recorder(const IID& iid) : lumora_test::TestObject<Iface>(iid) {}

    CallLog log;
    WQRESULT result = WQ_S_OK;  // what the calls return

protected:
    WQRESULT Record(const char* what, std::initializer_list<const WQVARIANT*> args)
    {
        Call c;
        c.what = what;
        c.thread = std::this_thread::get_id();
        for (const WQVARIANT* a : args) {
            c.args.push_back(TVar::CopyOf(*a));
        }
        log.Add(std::move(c));
        return result;
    }
};

class PropertyReadReply final : public Recorder<HmiGfx::ICpmNodePropertyReadReply> {
public:
    PropertyReadReply() : Recorder(HmiGfx::IID_ICpmNodePropertyReadReply) {}
    WQRESULT OnReply(WQVARIANT status, WQVARIANT refs, WQVARIANT values, WQVARIANT qualities,
                     WQVARIANT times, WQVARIANT results) override
    {
        return Record("OnReply", {&status, &refs, &values, &qualities, &times, &results});
    }
};

class PropertyWriteReply final : public Recorder<HmiGfx::ICpmNodePropertyWriteReply> {
public:
    PropertyWriteReply() : Recorder(HmiGfx::IID_ICpmNodePropertyWriteReply) {}
    WQRESULT OnReply(WQVARIANT status, WQVARIANT refs, WQVARIANT results) override
    {
        return Record("OnReply", {&status, &refs, &results});
    }
};

class NodeReadReply final : public Recorder<HmiGfx::ICpmNodeReadReply> {
public:
    NodeReadReply() : Recorder(HmiGfx::IID_ICpmNodeReadReply) {}
    WQRESULT OnReply(WQVARIANT status, WQVARIANT refs, WQVARIANT names, WQVARIANT second,
                     WQVARIANT types, WQVARIANT texts, WQVARIANT paths, WQVARIANT results) override
    {
        return Record("OnReply",
                      {&status, &refs, &names, &second, &types, &texts, &paths, &results});
    }
};

class NodeTypeReadReply final : public Recorder<HmiGfx::ICpmNodeTypeReadReply> {
public:
    NodeTypeReadReply() : Recorder(HmiGfx::IID_ICpmNodeTypeReadReply) {}
    WQRESULT OnReply(WQVARIANT status, WQVARIANT refs, WQVARIANT names) override
    {
        return Record("OnReply", {&status, &refs, &names});
    }
};

class AttributeReadReply final : public Recorder<HmiGfx::ICpmNodeAttributeReadReply> {
public:
    AttributeReadReply() : Recorder(HmiGfx::IID_ICpmNodeAttributeReadReply) {}
    WQRESULT OnReply(WQVARIANT status, WQVARIANT refs, WQVARIANT ids, WQVARIANT values,
                     WQVARIANT results) override
    {
        return Record("OnReply", {&status, &refs, &ids, &values, &results});
    }
};

// Keeps the enumeration source of the last reply (one reference).
class BrowseReply final : public Recorder<HmiGfx::IBrowsingSourceReadReply> {
public:
    BrowseReply() : Recorder(HmiGfx::IID_IBrowsingSourceReadReply) {}
    WQRESULT OnReply(WQVARIANT context, WQVARIANT status, uint32_t itemCount,
                     HmiGfx::IEnumSource* source, bool more) override;
    // The kept enumeration source (no reference added), or null.
    HmiGfx::IEnumSource* Source() const;

private:
    ~BrowseReply() override;
    mutable std::mutex m_mutex;
    HmiGfx::IEnumSource* m_source = nullptr;
};

class EnumReply final : public Recorder<HmiGfx::IEnumSourceReadReply> {
public:
    EnumReply() : Recorder(HmiGfx::IID_IEnumSourceReadReply) {}
    WQRESULT OnReply(WQVARIANT context, WQVARIANT status, WQVARIANT c1, WQVARIANT c2, WQVARIANT c3,
                     WQVARIANT c4, WQVARIANT c5, WQVARIANT c6, WQVARIANT c7, WQVARIANT c8,
                     WQVARIANT c9, WQVARIANT c10) override
    {
        return Record("OnReply",
                      {&context, &status, &c1, &c2, &c3, &c4, &c5, &c6, &c7, &c8, &c9, &c10});
    }
};

// Records every notification; "OnAlarmData" calls have the nine columns.
class AlarmSink final : public Recorder<HmiGfx::IAlarmSourceNotification> {
public:
    AlarmSink() : Recorder(HmiGfx::IID_IAlarmSourceNotification) {}
    WQRESULT OnAlarmData(WQVARIANT status, WQVARIANT systems, WQVARIANT events, WQVARIANT data,
                         WQVARIANT states, WQVARIANT times, WQVARIANT ids, WQVARIANT values,
                         WQVARIANT errors) override
    {
        return Record("OnAlarmData",
                      {&status, &systems, &events, &data, &states, &times, &ids, &values, &errors});
    }
    WQRESULT OnInitialDataComplete(WQVARIANT status) override
    {
        return Record("OnInitialDataComplete", {&status});
    }
    WQRESULT OnOtherNotification(WQVARIANT kind, WQVARIANT data) override
    {
        return Record("OnOtherNotification", {&kind, &data});
    }
    WQRESULT OnSubscriptionClosed(WQVARIANT status) override
    {
        return Record("OnSubscriptionClosed", {&status});
    }
};

// --- Fixture ---------------------------------------------------------------------

// Starts a runtime in each test (Start), and at the end waits until its
// workers are idle, tears it down and checks the live counts.
class RuntimeTest : public lumora_test::LiveCountTest {
protected:
    void TearDown() override;
    // Starts the runtime over `plantXml`; fails the test when that fails.
    void Start(const char* plantXml = kSmallPlant, const MemRuntime::RuntimeOptions& options = {});
    // A new source object of the runtime, asked for its own interface.
    template <class T>
    Ptr<T> Make(MemRuntime::Source which, const IID& iid)
    {
        Ptr<T> p;
        EXPECT_EQ(WQ_S_OK, rt->CreateInstance(which, iid, reinterpret_cast<void**>(p.Out())));
        return p;
    }
    // Waits until the workers are idle (and so every reply is released).
    void Settle() { ASSERT_TRUE(rt->WaitIdle()); }

    std::unique_ptr<MemRuntime::Runtime> rt;
};

}  // namespace lumora_runtime_test
