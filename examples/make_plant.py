#!/usr/bin/env python3
"""Writes examples/plant.xml, the sample plant of the in-memory runtime.

Two systems: Plant1 (a dairy with two sites) and Plant2 (its utility plant).
Every site has areas, every area lines, every line tanks, pumps, valves and
sensors. Plant1 has the views Production (site/area/line/equipment) and
Maintenance (site/hall/equipment); Plant2 has Production only. Values and
alarms come from a fixed seed, so the file is the same on every run.

    python3 examples/make_plant.py > examples/plant.xml
"""

import random
from xml.sax.saxutils import quoteattr

rng = random.Random(20260101)
out = []


def emit(line=""):
    out.append(line)


def attrs(**kv):
    return "".join(f" {k}={quoteattr(str(v))}" for k, v in kv.items() if v is not None)


TYPES = """\
    <nodeType name="Site"/>
    <nodeType name="Area"/>
    <nodeType name="Line">
      <property name="State" type="string" default="Running"/>
      <property name="Throughput" type="int32"/>
    </nodeType>
    <nodeType name="Hall"/>
    <nodeType name="Tank">
      <property name="Level" type="int32"/>
      <property name="Temperature" type="int32"/>
      <property name="Volume" type="uint32"/>
      <property name="Capacity" type="uint32" access="read"/>
      <property name="Product" type="string"/>
      <property name="HighLimit" type="int32" default="90"/>
      <property name="CleanedAt" type="time"/>
    </nodeType>
    <nodeType name="Pump">
      <property name="Running" type="bool"/>
      <property name="Speed" type="int32"/>
      <property name="Current" type="int32"/>
      <property name="RunHours" type="uint64" access="read"/>
      <property name="Fault" type="bool"/>
    </nodeType>
    <nodeType name="Valve">
      <property name="Position" type="int32"/>
      <property name="Open" type="bool"/>
      <property name="Mode" type="string" default="Auto"/>
      <property name="Fault" type="bool"/>
    </nodeType>
    <nodeType name="Sensor">
      <property name="Value" type="int32"/>
      <property name="Unit" type="string" access="read"/>
      <property name="LowLimit" type="int32"/>
      <property name="HighLimit" type="int32"/>
      <property name="Fault" type="bool"/>
    </nodeType>"""

SCREENS = """\
    <screen name="TankFaceplate" path="Screens/Faceplates/Tank"/>
    <screen name="TankTrend" path="Screens/Trends/TankLevel"/>
    <screen name="PumpFaceplate" path="Screens/Faceplates/Pump"/>
    <screen name="ValveFaceplate" path="Screens/Faceplates/Valve"/>
    <screen name="LineOverview" path="Screens/Overviews/Line"/>"""

SENSOR_KINDS = [("TT", "Temperature", "degC", 0, 95), ("PT", "Pressure", "mbar", 0, 6000),
                ("FT", "Flow", "l/h", 0, 40000), ("LT", "Level", "%", 0, 100)]
PRODUCTS = ["Milk", "Cream", "Whey", "Yoghurt", "Water", "Caustic"]
GERMAN = {"North": "Nord", "South": "Sued", "East": "Ost", "Receiving": "Annahme",
          "Processing": "Verarbeitung", "Storage": "Lager", "Boilers": "Kessel", "Cooling": "Kuehlung"}


class System:
    def __init__(self, name, sid, views):
        self.name, self.sid, self.views = name, sid, views
        self.nodes, self.alarms = [], []
        self.next_id = 1

    def node(self, name, typ, paths, values=(), screens=(), display=None, description=None, german=None):
        nid = self.next_id
        self.next_id += 1
        self.nodes.append(dict(id=nid, name=name, type=typ, paths=paths, values=list(values),
                               screens=list(screens), display=display, description=description,
                               german=german))
        return name


def time_of(day, hour, minute):
    return f"2026-01-{day:02d}T{hour:02d}:{minute:02d}:00Z"


def equipment(sysm, prefix, prod_path, hall_path, counts, line_tag):
    tanks, pumps, valves, sensors = counts
    made = {"Tank": [], "Pump": [], "Valve": [], "Sensor": []}
    for i in range(1, tanks + 1):
        short = f"TK{i:02d}"
        name = f"{prefix}-{short}"
        cap = rng.choice([5000, 10000, 20000, 40000])
        level = rng.randint(5, 98)
        values = [("Level", level, None), ("Temperature", rng.randint(2, 12), None),
                  ("Volume", cap * level // 100, None), ("Capacity", cap, None),
                  ("Product", rng.choice(PRODUCTS), None),
                  ("CleanedAt", time_of(rng.randint(1, 5), rng.randint(0, 23), 0), None)]
        if rng.random() < 0.05:
            values[1] = ("Temperature", values[1][1], "64")  # uncertain quality
        paths = [("Production", f"{prod_path}/{short}")]
        if hall_path:
            paths.append(("Maintenance", f"{hall_path}/{name}"))
        made["Tank"].append(sysm.node(name, "Tank", paths, values, ["TankFaceplate", "TankTrend"],
                                      display=f"Tank {short} {line_tag}",
                                      description=f"{cap} l storage tank"))
    for i in range(1, pumps + 1):
        short = f"P{i:02d}"
        name = f"{prefix}-{short}"
        running = rng.random() < 0.7
        values = [("Running", "true" if running else "false", None),
                  ("Speed", rng.randint(1200, 2900) if running else 0, None),
                  ("Current", rng.randint(40, 180) if running else 0, None),
                  ("RunHours", rng.randint(100, 60000), None), ("Fault", "false", None)]
        paths = [("Production", f"{prod_path}/{short}")]
        if hall_path:
            paths.append(("Maintenance", f"{hall_path}/{name}"))
        made["Pump"].append(sysm.node(name, "Pump", paths, values, ["PumpFaceplate"],
                                      display=f"Pump {short} {line_tag}"))
    for i in range(1, valves + 1):
        short = f"V{i:02d}"
        name = f"{prefix}-{short}"
        pos = rng.choice([0, 0, 100, 100, rng.randint(1, 99)])
        values = [("Position", pos, None), ("Open", "true" if pos > 0 else "false", None),
                  ("Mode", rng.choice(["Auto", "Auto", "Manual"]), None), ("Fault", "false", None)]
        paths = [("Production", f"{prod_path}/{short}")]
        made["Valve"].append(sysm.node(name, "Valve", paths, values, ["ValveFaceplate"],
                                       display=f"Valve {short} {line_tag}"))
    for i in range(1, sensors + 1):
        kind, what, unit, lo, hi = SENSOR_KINDS[(i - 1) % len(SENSOR_KINDS)]
        short = f"{kind}{i:02d}"
        name = f"{prefix}-{short}"
        values = [("Value", rng.randint(lo, hi), None), ("Unit", unit, None),
                  ("LowLimit", lo + (hi - lo) // 10, None), ("HighLimit", hi - (hi - lo) // 10, None),
                  ("Fault", "false", None)]
        made["Sensor"].append(sysm.node(name, "Sensor", [("Production", f"{prod_path}/{short}")], values,
                                        display=f"{what} {short} {line_tag}"))
    return made


def build_plant1():
    s = System("Plant1", 1, ["Production", "Maintenance"])
    all_equipment = []
    for site in ["North", "South"]:
        s.node(site, "Site", [("Production", site), ("Maintenance", site)], display=f"Site {site}",
               german=f"Standort {GERMAN[site]}")
        for area in ["Receiving", "Processing", "Storage"]:
            aname = f"{site}-{area}"
            s.node(aname, "Area", [("Production", f"{site}/{area}")], display=area,
                   german=GERMAN[area])
            hall = f"{site}-{area}-Hall"
            s.node(hall, "Hall", [("Maintenance", f"{site}/{area}Hall")], display=f"{area} hall")
            for line in (1, 2):
                lname = f"{aname}-L{line}"
                lpath = f"{site}/{area}/Line{line}"
                s.node(lname, "Line", [("Production", lpath)],
                       [("State", rng.choice(["Running", "Running", "Cleaning", "Stopped"]), None),
                        ("Throughput", rng.randint(2000, 30000), None)], ["LineOverview"],
                       display=f"Line {line}")
                prefix = f"{site[0]}{area[:3].upper()}{line}"
                made = equipment(s, prefix, lpath, f"{site}/{area}Hall", (3, 4, 5, 4), f"({site} {area} L{line})")
                all_equipment.append(made)
    return s, all_equipment


def build_plant2():
    s = System("Plant2", 2, ["Production"])
    all_equipment = []
    s.node("East", "Site", [("Production", "East")], display="Utilities East", german="Versorgung Ost")
    for area in ["Boilers", "Cooling"]:
        aname = f"East-{area}"
        s.node(aname, "Area", [("Production", f"East/{area}")], display=area, german=GERMAN[area])
        for line in (1, 2):
            lname = f"{aname}-L{line}"
            lpath = f"East/{area}/Line{line}"
            s.node(lname, "Line", [("Production", lpath)], [("Throughput", rng.randint(500, 5000), None)],
                   display=f"Line {line}")
            prefix = f"E{area[:3].upper()}{line}"
            all_equipment.append(equipment(s, prefix, lpath, None, (1, 3, 3, 3), f"(East {area} L{line})"))
    return s, all_equipment


def add_alarms(s, equipment_sets, count, connections):
    aid = 1
    states = ["raised"] * 6 + ["acknowledged"] * 3 + ["cleared"] * 2 + ["normal"]
    for made in rng.sample(equipment_sets, len(equipment_sets)):
        if aid > count:
            break
        tank = rng.choice(made["Tank"])
        pump = rng.choice(made["Pump"])
        sensor = rng.choice(made["Sensor"])
        picks = [
            dict(node=tank, tag="Level", cls="Alarm", prio=rng.randint(8, 12), text="Level high",
                 de="Fuellstand hoch", info="Check the inlet valves"),
            dict(node=pump, tag="Fault", cls="Alarm", prio=rng.randint(9, 14), text="Pump fault",
                 de="Pumpenstoerung", info="Check the motor protection"),
            dict(node=sensor, tag="Value", cls="Warning", prio=rng.randint(3, 6), text="Value out of range",
                 de="Messwert ausserhalb", info=None),
        ]
        for p in picks[: rng.randint(1, 3)]:
            if aid > count:
                break
            state = rng.choice(states)
            user = "operator1" if state in ("acknowledged", "normal") else None
            s.alarms.append(dict(id=aid, node=p["node"], tag=p["tag"], cls=p["cls"], prio=p["prio"],
                                 text=p["text"], de=p["de"], info=p["info"], state=state, user=user,
                                 time=time_of(rng.randint(6, 9), rng.randint(0, 23), rng.randint(0, 59)),
                                 connection=rng.choice(connections)))
            aid += 1


def write_system(s, connections):
    emit(f'  <system{attrs(name=s.name, id=s.sid, defaultView="Production")}>')
    for c in connections:
        emit(f"    <connection{attrs(name=c)}/>")
    emit(SCREENS)
    emit(TYPES)
    for v in s.views:
        emit(f"    <view{attrs(name=v)}/>")
    for n in s.nodes:
        emit(f"    <node{attrs(id=n['id'], name=n['name'], type=n['type'], displayName=n['display'], description=n['description'])}>")
        for view, path in n["paths"]:
            emit(f'      <path view="{view}">{path}</path>')
        for prop, value, quality in n["values"]:
            emit(f"      <value{attrs(property=prop, value=value, quality=quality)}/>")
        if n["german"]:
            emit(f'      <text{attrs(language=1031, displayName=n["german"])}/>')
        for sc in n["screens"]:
            emit(f"      <screen{attrs(name=sc)}/>")
        emit("    </node>")
    for a in s.alarms:
        emit(f"    <alarm{attrs(id=a['id'], node=a['node'], tag=a['tag'], **{'class': a['cls']}, priority=a['prio'], state=a['state'], time=a['time'], text=a['text'], connection=a['connection'], user=a['user'])}>")
        emit(f'      <text language="1031">{a["de"]}</text>')
        if a["info"]:
            emit(f"      <attribute{attrs(name='InfoText', value=a['info'])}/>")
        emit(f"      <attribute{attrs(name='AlarmClassSymbol', value=a['cls'][0])}/>")
        emit(f"      <parameter{attrs(property=a['tag'])}/>")
        emit("    </alarm>")
    emit("  </system>")


def main():
    p1, eq1 = build_plant1()
    p2, eq2 = build_plant2()
    c1 = ["PLC_North", "PLC_South", "OPC_Gateway"]
    c2 = ["PLC_Utilities"]
    add_alarms(p1, eq1, 24, c1)
    add_alarms(p2, eq2, 6, c2)
    emit('<?xml version="1.0" encoding="UTF-8"?>')
    emit("<!-- Sample plant of the in-memory runtime; written by examples/make_plant.py.")
    emit("     The format is described in README.md, section \"Sample-plant file format\". -->")
    emit('<plant localSystem="Plant1" language="1033">')
    write_system(p1, c1)
    write_system(p2, c2)
    emit("</plant>")
    print("\n".join(out))


if __name__ == "__main__":
    main()
