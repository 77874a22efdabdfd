#!/usr/bin/env python3
"""poll --plot end to end: `veltramor simulate` serves a map file's initial
values, `veltramor poll -c 5 --plot` charts them, and the chart parses as XML
with one polyline of five points per tag whose heights give back the values
polled (on each panel's own axis), the names and units escaped and read back
whole; the HTML page carries the same SVG. Usage: PlotEndToEnd.py TOOL"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
tool = sys.argv[1]
work = tempfile.mkdtemp(prefix="veltramor-plot-")
map_path = os.path.join(work, "plant.csv")
# Names and units are user input: markup characters must come back as text.
expected = {"pump<1>&'a'": ("rpm", 1200.0), "level": ("m & more", 2.5), "flow": ("m3/h", 12.5)}
with open(map_path, "w") as f:
    f.write("name,station,tag,type,scale,offset,unit,value\n"
            "pump<1>&'a',1,4x1,word,0.1,,rpm,1200\n"
            "level,1,4x10,short,0.01,-5,m & more,2.5\n"
            "flow,1,4x20,float,,,m3/h,12.5\n")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


simulator = subprocess.Popen([tool, "simulate", "--duration", "60000", "--map", map_path, "--zascii-stations", "none"],
                             stdout=subprocess.PIPE, text=True)
try:
    device = None
    for line in simulator.stdout:
        if line.startswith("device: "):
            device = line.split(" ", 1)[1].strip()
            break
    check(device is not None, "the simulator names its device")
    for suffix in ("svg", "html"):
        chart = os.path.join(work, "trend." + suffix)
        poll = subprocess.run([tool, "poll", "-p", device, "-t", "300", "-c", "5", "-i", "50", "--map", map_path,
                               "--plot", chart], capture_output=True, text=True, timeout=60)
        check(poll.returncode == 0, suffix + ": poll exits 0: " + poll.stdout + poll.stderr)
        check("plot: 5 passes of 3 tags in " + chart in poll.stdout, suffix + ": poll names the chart")
        check(not os.path.exists(chart + ".partial"), suffix + ": no partial file left")
        text = open(chart, encoding="utf-8").read()
        check("<script" not in text and "@font-face" not in text and "http://" not in text.replace(
            "http://www.w3.org/2000/svg", ""), suffix + ": self-contained")
        if suffix == "html":
            check(text.startswith("<!DOCTYPE html>"), "html: a page")
            text = text[text.index("<svg"):text.index("</svg>") + len("</svg>")]
        root = ET.fromstring(text)
        check(root.tag == SVG + "svg", suffix + ": an SVG root")
        panels = root.findall(SVG + "g")
        check(sorted(p.get("data-name") for p in panels) == sorted(expected), suffix + ": one panel per tag")
        for panel in panels:
            name = panel.get("data-name")
            unit, value = expected.get(name, ("?", 0.0))
            check(panel.get("data-unit") == unit, suffix + ": unit of " + name)
            texts = [t.text for t in panel.findall(SVG + "text")]
            check(name in texts and unit in texts, suffix + ": name and unit shown for " + name)
            lines = panel.findall(SVG + "polyline")
            check(len(lines) == 1, suffix + ": one line for " + name + " (no gaps)")
            if not lines:
                continue
            points = [tuple(map(float, p.split(","))) for p in lines[0].get("points").split()]
            check(len(points) == 5, suffix + ": five points for " + name + ", got " + str(len(points)))
            low, high = float(panel.get("data-min")), float(panel.get("data-max"))
            top, height = float(panel.get("data-top")), float(panel.get("data-height"))
            for x, y in points:
                shown = high - (y - top) / height * (high - low)
                check(abs(shown - value) <= (high - low) * 0.001, suffix + ": %s plotted at %g, polled %g" %
                      (name, shown, value))
            xs = [x for x, _ in points]
            check(xs == sorted(xs) and xs[0] < xs[-1], suffix + ": time runs left to right for " + name)
finally:
    simulator.terminate()
    simulator.wait()

print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
sys.exit(1 if failures else 0)
