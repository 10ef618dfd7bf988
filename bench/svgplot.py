"""The benchmark's pictures: one point per tool, size against speed."""
import math


def scatter(points, path, title, xlabel, ylabel, ours_legend, size=(760, 480), margins=(70, 170, 40, 60),
            xpad=(0.8, 1.25), ypad=0.03, ystep=None, legend_gap=10):
    """points: (label, y: size relative to a reference, x: MB/s, ours?); x on a log scale."""
    w, h = size
    ml, mr, mt, mb = margins
    xs = [p[2] for p in points]
    ys = [p[1] for p in points]
    x0, x1 = math.log10(min(xs) * xpad[0]), math.log10(max(xs) * xpad[1])
    y0, y1 = min(ys) - ypad, max(ys) + ypad

    def X(v):
        return ml + (math.log10(v) - x0) / (x1 - x0) * (w - ml - mr)

    def Y(v):
        return mt + (v - y0) / (y1 - y0) * (h - mt - mb)

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
           'font-size="12">' % (w, h), '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="22" font-size="15">%s</text>' % (ml, title)]
    # grid
    for e in range(int(math.floor(x0)), int(math.ceil(x1)) + 1):
        for m in (1, 2, 5):
            v = m * 10 ** e
            if x0 <= math.log10(v) <= x1:
                out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (X(v), mt, X(v), h - mb))
                out.append('<text x="%.1f" y="%d" text-anchor="middle">%g</text>' % (X(v), h - mb + 16, v))
    step = ystep or (0.05 if y1 - y0 < 0.6 else 0.1)
    v = math.ceil(y0 / step) * step
    while v <= y1:
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (ml, Y(v), w - mr, Y(v)))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%.2f</text>' % (ml - 6, Y(v) + 4, v))
        v += step
    out.append('<text x="%d" y="%d" text-anchor="middle">%s</text>' % ((ml + w - mr) // 2, h - 18, xlabel))
    out.append('<text transform="translate(18 %d) rotate(-90)" text-anchor="middle">%s</text>'
               % ((mt + h - mb) // 2, ylabel))
    placed = []  # label boxes already drawn, to keep labels from overlapping
    for label, y, x, ours in sorted(points, key=lambda p: p[1]):
        color = "#c0392b" if ours else "#2c3e50"
        out.append('<circle cx="%.1f" cy="%.1f" r="5" fill="%s"/>' % (X(x), Y(y), color))
        lx, ly = X(x) + 8, Y(y) + 4
        while any(abs(ly - py) < 13 and lx < px + pw and px < lx + 7 * len(label) for px, py, pw in placed):
            ly += 13
        placed.append((lx, ly, 7 * len(label)))
        out.append('<text x="%.1f" y="%.1f" fill="%s">%s</text>' % (lx, ly, color, label))
    out.append('<text x="%d" y="%d" fill="#c0392b">red: %s</text>' % (w - mr + legend_gap, mt + 10, ours_legend))
    out.append('<text x="%d" y="%d" fill="#2c3e50">dark: peers</text>' % (w - mr + legend_gap, mt + 26))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
