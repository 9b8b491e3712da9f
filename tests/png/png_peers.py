# Peer files for the PNG tests: Pillow and ImageMagick write every colour type x bit
# depth x interlace (Pillow cannot interlace; ImageMagick writes the Adam7 copies),
# each beside ImageMagick's decoding of it as 16-bit RGBA, big-endian (<name>.rgba).
#   python3 png_peers.py make DIR       -> DIR/*.png, DIR/*.png.rgba, DIR/manifest
#   python3 png_peers.py dump FILE OUT [FILE OUT...]  -> Pillow's decoding as 16-bit
#       RGBA, big-endian (8-bit samples v as v * 257; Pillow keeps 16 bits of grey only)
#   python3 png_peers.py icc OUT        -> an sRGB ICC profile (littleCMS through Pillow)
#   python3 png_peers.py info FILE OUT  -> Pillow's metadata of FILE, one entry per file OUT.*
#   python3 png_peers.py apng OUT N     -> an animated PNG of N frames of 8 x 8 (Pillow)
import random
import struct
import subprocess
import sys
import zlib

from PIL import Image

W, H = 37, 23  # odd sizes: partial bytes in packed rows, short Adam7 passes


def ihdr(path):
    data = open(path, 'rb').read()
    width, height, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', data[16:29])
    return ctype, depth, interlace


def magick(args):
    subprocess.check_call(['convert'] + args)


def oracle(path):
    magick([path, '-depth', '16', '-endian', 'MSB', 'rgba:' + path + '.rgba'])


def make(out):
    rnd = random.Random(7)
    made = []

    def keep(name):
        path = out + '/' + name
        oracle(path)
        made.append((name,) + ihdr(path))
        return path

    def interlaced(src, name, ctype, depth):
        # ImageMagick keeps a palette's depth only through its PNG8 writer, and a low
        # grey depth only through -depth with -type Grayscale.
        if ctype == 3:
            kind = ['-define', 'png:bit-depth=%d' % depth, 'PNG8:']
        elif ctype == 0:
            kind = ['-depth', str(depth), '-type', 'Grayscale', 'PNG:']
        else:
            kind = ['-define', 'png:bit-depth=%d' % depth, '-define', 'png:color-type=%d' % ctype, 'PNG:']
        magick([out + '/' + src, '-interlace', 'PNG'] + kind[:-1] + [kind[-1] + out + '/' + name])
        keep(name)

    # Palette, 1/2/4/8-bit (Pillow), with and without tRNS.
    for depth in (1, 2, 4, 8):
        n = 1 << depth
        im = Image.new('P', (W, H))
        im.putdata([rnd.randrange(n) for _ in range(W * H)])
        im.putpalette([rnd.randrange(256) for _ in range(3 * n)])
        im.save(out + '/p%d.png' % depth, bits=depth)
        keep('p%d.png' % depth)
        interlaced('p%d.png' % depth, 'p%d-i.png' % depth, 3, depth)
        alphas = bytes(rnd.choice((0, 90, 255)) for _ in range(n))
        im.save(out + '/p%dt.png' % depth, bits=depth, transparency=alphas)
        keep('p%dt.png' % depth)
    # Grey 1-bit and 8-bit (Pillow), 2/4-bit (ImageMagick), 16-bit (Pillow I;16).
    g1 = Image.new('1', (W, H))
    g1.putdata([rnd.randrange(2) * 255 for _ in range(W * H)])
    g1.save(out + '/g1.png')
    keep('g1.png')
    g8 = Image.new('L', (W, H))
    g8.putdata([rnd.randrange(256) for _ in range(W * H)])
    g8.save(out + '/g8.png')
    keep('g8.png')
    g8.save(out + '/g8t.png', transparency=g8.getpixel((3, 0)))
    keep('g8t.png')
    for depth in (2, 4):
        # Samples the depth holds exactly, so ImageMagick keeps the depth.
        step = 255 // ((1 << depth) - 1)
        low = Image.new('L', (W, H))
        low.putdata([rnd.randrange(1 << depth) * step for _ in range(W * H)])
        low.save(out + '/g%d-src.png' % depth)
        magick([out + '/g%d-src.png' % depth, '-depth', str(depth), '-type', 'Grayscale',
                'PNG:' + out + '/g%d.png' % depth])
        keep('g%d.png' % depth)
    g16 = Image.new('I;16', (W, H))
    g16.putdata([rnd.randrange(65536) for _ in range(W * H)])
    g16.save(out + '/g16.png')
    keep('g16.png')
    for depth in (1, 2, 4, 8, 16):
        interlaced('g%d.png' % depth, 'g%d-i.png' % depth, 0, depth)
    # RGB, grey+alpha, RGBA, 8-bit (Pillow).
    for mode, ctype in (('RGB', 2), ('LA', 4), ('RGBA', 6)):
        im = Image.new(mode, (W, H))
        bands = len(mode)
        im.putdata([tuple(rnd.randrange(256) for _ in range(bands)) for _ in range(W * H)])
        name = mode.lower() + '8.png'
        im.save(out + '/' + name)
        keep(name)
        interlaced(name, mode.lower() + '8-i.png', ctype, 8)
        if mode == 'RGB':
            im.save(out + '/rgb8t.png', transparency=im.getpixel((5, 1)))
            keep('rgb8t.png')
    # 16-bit RGB, grey+alpha, RGBA (ImageMagick from random 16-bit samples).
    raw = bytes(rnd.randrange(256) for _ in range(W * H * 8))
    open(out + '/src16.raw', 'wb').write(raw)
    for name, ctype in (('rgb16', 2), ('la16', 4), ('rgba16', 6)):
        for interlace in ('None', 'PNG'):
            suffix = '-i' if interlace == 'PNG' else ''
            grey = ['-colorspace', 'Gray'] if ctype == 4 else []
            magick(['-size', '%dx%d' % (W, H), '-depth', '16', '-endian', 'MSB', 'rgba:' + out + '/src16.raw'] + grey +
                   ['-interlace', interlace, '-define', 'png:color-type=%d' % ctype, '-define', 'png:bit-depth=16',
                    'PNG:' + out + '/' + name + suffix + '.png'])
            keep(name + suffix + '.png')
    # A 16-bit colour key (ImageMagick keeps Pillow's key when it widens the file).
    magick([out + '/rgb8t.png', '-define', 'png:bit-depth=16', '-define', 'png:color-type=2',
            'PNG:' + out + '/rgb16t.png'])
    keep('rgb16t.png')
    with open(out + '/manifest', 'w') as f:
        for name, ctype, depth, interlace in made:
            f.write('%s %d %d %d\n' % (name, ctype, depth, interlace))


def dump(path, out):
    im = Image.open(path)
    im.load()
    if im.mode in ('I', 'I;16'):
        samples = []
        for v in im.getdata():
            samples += [v, v, v, 65535]
    else:
        samples = [v * 257 for px in im.convert('RGBA').getdata() for v in px]
    open(out, 'wb').write(struct.pack('>%dH' % len(samples), *samples))


def info(path, out):
    im = Image.open(path)
    im.load()
    exif = im.info.get('exif', b'')
    if exif.startswith(b'Exif\x00\x00'):
        exif = exif[6:]
    open(out + '.icc', 'wb').write(im.info.get('icc_profile', b''))
    open(out + '.exif', 'wb').write(exif)
    open(out + '.xmp', 'wb').write(im.info.get('XML:com.adobe.xmp', '').encode('utf-8'))
    open(out + '.comment', 'wb').write(im.info.get('Comment', '').encode('utf-8'))
    open(out + '.dpi', 'w').write('%.3f %.3f' % im.info.get('dpi', (0, 0)))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    elif sys.argv[1] == 'dump':
        for i in range(2, len(sys.argv), 2):
            dump(sys.argv[i], sys.argv[i + 1])
    elif sys.argv[1] == 'icc':
        from PIL import ImageCms
        open(sys.argv[2], 'wb').write(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())
    elif sys.argv[1] == 'apng':
        frames = [Image.new('RGB', (8, 8), (40 * i, 255 - 40 * i, 90)) for i in range(int(sys.argv[3]))]
        frames[0].save(sys.argv[2], format='PNG', save_all=True, append_images=frames[1:], duration=100)
    else:
        info(sys.argv[2], sys.argv[3])
