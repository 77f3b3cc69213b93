# Draws the program icon (a hub fanning out to three ports, with a green check) into
# res/icons at 32 and 64 pixels. Run from the top of the tree: python3 res/icons/draw_icon.py
import zlib, struct, math
def png(path, w, h, px):
    raw = b''.join(b'\x00' + bytes(sum((list(px[y*w+x]) for x in range(w)), [])) for y in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
def seg(px, py, ax, ay, bx, by):
    dx, dy = bx-ax, by-ay; t = max(0, min(1, ((px-ax)*dx+(py-ay)*dy)/(dx*dx+dy*dy)))
    return math.hypot(px-ax-t*dx, py-ay-t*dy)
def shade(x, y):  # coordinates in 0..1
    # rounded square background
    r = 0.18; qx = max(abs(x-0.5)-0.5+r+0.03, 0); qy = max(abs(y-0.5)-0.5+r+0.03, 0)
    if math.hypot(qx, qy) > r: return None
    col = (28, 84, 156)
    if y > 0.5: col = (22, 70, 134)
    white = (245, 248, 252)
    lw = 0.045
    # trunk and three branches of the hub
    if seg(x, y, 0.5, 0.78, 0.5, 0.45) < lw: return white
    for bx in (0.25, 0.5, 0.75):
        if seg(x, y, 0.5, 0.45, bx, 0.30) < lw: return white
        if abs(x-bx) < 0.075 and abs(y-0.24) < 0.075: return white
    if math.hypot(x-0.5, y-0.80) < 0.09: return white
    # green check of a passed update, lower right
    g = (40, 200, 70)
    if seg(x, y, 0.66, 0.72, 0.73, 0.80) < 0.05 or seg(x, y, 0.73, 0.80, 0.87, 0.60) < 0.05: return g
    return col
def render(n, path):
    ss = 4; px = []
    for y in range(n):
        for x in range(n):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = shade((x+(sx+0.5)/ss)/n, (y+(sy+0.5)/ss)/n)
                    if c: acc[0]+=c[0]; acc[1]+=c[1]; acc[2]+=c[2]; acc[3]+=255
            k = ss*ss; a = acc[3]/k
            px.append((int(acc[0]/max(1,acc[3]/255)), int(acc[1]/max(1,acc[3]/255)), int(acc[2]/max(1,acc[3]/255)), int(a)) if a else (0,0,0,0))
    png(path, n, n, px)
render(32, 'res/icons/ambrevo-32.png'); render(64, 'res/icons/ambrevo-64.png')
