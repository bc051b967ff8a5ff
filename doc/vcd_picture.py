#!/usr/bin/env python3
"""Draws the one-bit signals of a VCD file written by quillox -w as a PNG.

Usage: doc/vcd_picture.py WAVE.vcd PICTURE.png [TITLE]

Time runs left to right from the first change; a stretch in which no signal
changes for longer than a few clocks is drawn short and marked with a break, so
the scans of a run fit one picture however long it waited between them.
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read_vcd(path):
    names, order, changes, now = {}, [], {}, 0
    with open(path) as vcd:
        for line in vcd:
            words = line.split()
            if not words:
                continue
            if words[0] == "$var":
                names[words[3]] = words[4]
                order.append(words[4])
                changes[words[4]] = []
            elif line.startswith("#"):
                now = int(line[1:])
            elif line[0] in "01xz" and line[1:].strip() in names:
                changes[names[line[1:].strip()]].append((now, line[0]))
    return order, changes


def squeeze(times, longest):
    """Maps real times to drawn times, shortening every gap above `longest`."""
    drawn, last, offset, breaks = {}, None, 0, []
    for t in sorted(set(times)):
        if last is not None and t - last > longest:
            offset += t - last - longest
            breaks.append(t - offset - longest / 2)
        drawn[t] = t - offset
        last = t
    return drawn, breaks


def main():
    vcd_path, png_path = sys.argv[1], sys.argv[2]
    title = sys.argv[3] if len(sys.argv) > 3 else vcd_path
    order, changes = read_vcd(vcd_path)
    times = [t for signal in order for t, _ in changes[signal] if t > 0]
    # The typical clock period: the median time between TCK changes.
    tck = [t for t, _ in changes.get("TCK", []) if t > 0]
    steps = sorted(b - a for a, b in zip(tck, tck[1:])) or [1]
    period = steps[len(steps) // 2]
    drawn, breaks = squeeze(times, 8 * period)
    # Microseconds from the first change.
    first = min(drawn.values())
    drawn = {t: (x - first) / 1000.0 for t, x in drawn.items()}
    breaks = [(b - first) / 1000.0 for b in breaks]
    start, end = 0.0, max(drawn.values())

    figure, axes = plt.subplots(len(order), 1, sharex=True, figsize=(14, 0.75 * len(order) + 0.9))
    for axis, signal in zip(axes, order):
        xs, ys = [start], [None]
        for t, value in changes[signal]:
            if t == 0:
                continue
            level = {"0": 0.0, "1": 1.0}.get(value)
            xs.append(drawn[t])
            ys.append(level)
        xs.append(end)
        ys.append(ys[-1])
        points = [(x, y) for x, y in zip(xs, ys) if y is not None]
        if points:
            axis.step([p[0] for p in points], [p[1] for p in points], where="post", linewidth=1.0, color="tab:green")
        for b in breaks:
            axis.axvline(b, color="0.8", linewidth=0.8, linestyle=":")
        axis.set_ylim(-0.2, 1.25)
        axis.set_yticks([])
        axis.set_ylabel(signal, rotation=0, ha="right", va="center", fontsize=10)
        for side in ("top", "right", "left"):
            axis.spines[side].set_visible(False)
    axes[-1].set_xlabel("µs from the first change (dotted: a longer wait drawn short)")
    axes[-1].set_xlim(start - 0.02 * end, end * 1.02)
    axes[0].set_title(title, fontsize=11)
    figure.tight_layout()
    figure.savefig(png_path, dpi=100)


if __name__ == "__main__":
    main()
