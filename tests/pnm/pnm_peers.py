# Peer files for the Netpbm tests: Pillow and ImageMagick write PBM, PGM, PPM (plain and
# raw, 8- and 16-bit, maxval 1023) and PAM (every tuple type ImageMagick writes) from
# noise; both peers decode files as 16-bit RGBA, big-endian (8-bit samples v as v * 257).
#   python3 pnm_peers.py make DIR        -> DIR/<name>, and for each DIR/<name>.im
#       (ImageMagick's decoding) and DIR/<name>.pil (Pillow's, where Pillow reads the
#       format: not PAM)
#   python3 pnm_peers.py dump FILE...    -> FILE.im and FILE.pil beside each FILE
import random
import struct
import subprocess
import sys

from PIL import Image

W, H = 37, 23  # odd sizes: PBM rows end inside a byte


def magick(args):
    subprocess.check_call(['convert'] + args)


def dump(path):
    magick([path, '-depth', '16', '-endian', 'MSB', 'rgba:' + path + '.im'])
    if path.endswith('.pam'):
        return
    im = Image.open(path)
    im.load()
    if im.mode in ('I', 'I;16'):
        samples = []
        for v in im.getdata():
            samples += [v, v, v, 65535]
    else:
        samples = [v * 257 for px in im.convert('RGBA').getdata() for v in px]
    open(path + '.pil', 'wb').write(struct.pack('>%dH' % len(samples), *samples))


def make(out):
    rnd = random.Random(5)
    names = []
    # Pillow: PBM (mode 1), PGM 8-bit (L) and 16-bit (I), PPM 8-bit.
    for name, mode, values in (('pil-bw.pbm', '1', lambda: rnd.randrange(2) * 255),
                               ('pil-g8.pgm', 'L', lambda: rnd.randrange(256)),
                               ('pil-g16.pgm', 'I', lambda: rnd.randrange(65536)),
                               ('pil-rgb8.ppm', 'RGB', lambda: tuple(rnd.randrange(256) for _ in range(3)))):
        im = Image.new(mode, (W, H))
        im.putdata([values() for _ in range(W * H)])
        im.save(out + '/' + name)
        names.append(name)
    # ImageMagick, from 16-bit RGBA noise.
    src = out + '/src16.rgba'
    open(src, 'wb').write(bytes(rnd.randrange(256) for _ in range(W * H * 8)))
    read = ['-size', '%dx%d' % (W, H), '-depth', '16', '-endian', 'MSB', 'rgba:' + src]
    grey, opaque, plain = ['-colorspace', 'Gray'], ['-alpha', 'off'], ['-compress', 'none']
    cases = [
        ('im-bw.pbm', opaque + ['-monochrome'], 'PBM'),
        ('im-plain-bw.pbm', opaque + ['-monochrome'] + plain, 'PBM'),
        ('im-g8.pgm', opaque + grey + ['-depth', '8'], 'PGM'),
        ('im-g16.pgm', opaque + grey + ['-depth', '16'], 'PGM'),
        ('im-g10.pgm', opaque + grey + ['-depth', '10'], 'PGM'),
        ('im-plain-g8.pgm', opaque + grey + ['-depth', '8'] + plain, 'PGM'),
        ('im-plain-g16.pgm', opaque + grey + ['-depth', '16'] + plain, 'PGM'),
        ('im-rgb8.ppm', opaque + ['-depth', '8'], 'PPM'),
        ('im-rgb16.ppm', opaque + ['-depth', '16'], 'PPM'),
        ('im-rgb10.ppm', opaque + ['-depth', '10'], 'PPM'),
        ('im-plain-rgb8.ppm', opaque + ['-depth', '8'] + plain, 'PPM'),
        ('im-g8.pam', opaque + grey + ['-depth', '8'], 'PAM'),
        ('im-ga16.pam', grey + ['-depth', '16'], 'PAM'),
        ('im-rgb8.pam', opaque + ['-depth', '8'], 'PAM'),
        ('im-rgba8.pam', ['-depth', '8'], 'PAM'),
        ('im-rgba16.pam', ['-depth', '16'], 'PAM'),
    ]
    for name, args, kind in cases:
        magick(read + args + [kind + ':' + out + '/' + name])
        names.append(name)
    for name in names:
        dump(out + '/' + name)


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    else:
        for path in sys.argv[2:]:
            dump(path)
