"""Cover pictures: real photographs from Debian's wallpaper packages, cut into 512x512 crops.

Each crop is taken at native resolution (no scaling) at an offset that is a multiple of 16, so the
JPEG's 8x8 block grid stays where a whole-picture conversion would leave it, and saved as a 24-bit
RGB bitmap: decode the JPEG, write the pixels, which is what Quillmark does with a user's JPEG.

With jpeg=True each crop is first cut from the JPEG without decoding it (jpegtran -crop keeps the
coefficients: the offsets are whole MCUs), kept beside the bitmap as NAME.jpg, and the bitmap is that
crop decoded. A form can then hide into the JPEG itself, as a user hides into a camera's photo, and
use what the JPEG tells beyond its pixels; the clean bitmaps are what Quillmark's conversion of
those JPEGs gives.
"""

import os
import subprocess
import sys

# Debian package -> [(file, why it counts as a real photograph)]. Drawings, renders, gradients,
# paintings and greyscale pictures of these packages are left out (ukui-wallpapers and
# gnome-backgrounds hold only renders; plasma's Flow, Honeywave, Shell, Volna, PastelHills,
# SafeLanding, ColorfulCups are renders or drawings, Autumn a painting, Grey and ColdRipple grey).
PHOTOS = {
    "lomiri-wallpapers-16.04": [
        ("/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg", "bridge cables against a sky, photo"),
        ("/usr/share/backgrounds/Dragonfly_by_Bolly.jpg", "tree leaves and dragonfly, photo"),
        ("/usr/share/backgrounds/Picture_0B_by_freespace.jpg", "fig on a red plate, photo"),
        ("/usr/share/backgrounds/Picture_1A_by_freespace.jpg", "paint brushes, photo"),
        ("/usr/share/backgrounds/Wine_by_Jakkub_Mede.jpg", "room interior, photo"),
        ("/usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg", "mountain meadow, photo"),
        ("/usr/share/backgrounds/analogpattern_by_Peter_Nerlich.jpg", "textured surface close-up, photo"),
        ("/usr/share/backgrounds/free_by_Peter_Nerlich.jpg", "lamps and a toy bird, photo"),
        ("/usr/share/backgrounds/friends_by_Aitzol_Berasategi.jpg", "dogs at a door, photo"),
        ("/usr/share/backgrounds/greentock_by_Peter_Nerlich.jpg", "clock face, photo"),
        ("/usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg", "forest stream, photo"),
        ("/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg", "mountains, photo"),
        ("/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg", "dandelions, photo"),
        ("/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg", "sunset over hills, photo"),
    ],
    "lomiri-wallpapers-20.04": [
        ("/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg", "woodpecker on bark, photo"),
    ],
    "plasma-workspace-wallpapers": [
        ("/usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg", "jetty at a lake, photo"),
        ("/usr/share/wallpapers/DarkestHour/contents/images/2560x1600.jpg", "misty lake at dusk, photo"),
        ("/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg", "rowing boats at dusk, photo"),
        ("/usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg", "autumn leaves, photo"),
        ("/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg", "kite in a cloudy sky, photo"),
        ("/usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg", "moss plants, photo"),
        ("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg", "forest path, photo"),
        ("/usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg", "lake at night, photo"),
    ],
    "mate-backgrounds": [
        ("/usr/share/backgrounds/mate/nature/" + name + ".jpg", why)
        for name, why in [
            ("Aqua", "water drop, photo"), ("Blinds", "leaf veins, photo"), ("Dune", "dune grass, photo"),
            ("FreshFlower", "orange flower, photo"), ("Garden", "marigold, photo"),
            ("GreenMeadow", "grass, photo"), ("LadyBird", "ladybird on flowers, photo"),
            ("RainDrops", "leaves with drops, photo"), ("Storm", "storm clouds over a road, photo"),
            ("TwoWings", "dandelion seeds, photo"), ("Wood", "wood grain, photo"),
            ("YellowFlower", "yellow flower, photo"),
        ]
    ],
}

CROP = 512


def ensure_packages(packages):
    """Installs the missing Debian packages with apt-get, like the project's Makefile."""
    missing = [p for p in packages
               if subprocess.run(["dpkg", "-s", p], capture_output=True).returncode != 0]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("Installing: " + " ".join(missing), file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "update", "-q"], check=True)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends"] + missing,
                   check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def photo_list():
    ensure_packages(list(PHOTOS))
    return [path for files in PHOTOS.values() for path, _ in files]


def make_crops(folder, count, seed=1, jpeg=False, size=CROP):
    """Writes about `count` crops of size x size (a multiple of 16) spread evenly over the photos;
    returns [(bmp path, photo index)]."""
    import numpy as np
    from PIL import Image
    if jpeg:
        ensure_packages(["libjpeg-turbo-progs"])

    photos = photo_list()
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(seed)
    # At least two crops a photo (the clean-against-clean check pairs them); a small count takes
    # photos spread over the list.
    per_photo = max(2, -(-count // len(photos)))
    used = sorted(set(np.linspace(0, len(photos) - 1, min(len(photos), -(-count // per_photo)))
                      .round().astype(int).tolist()))
    slots = {}
    for p in used:
        with Image.open(photos[p]) as im:
            w, h = im.size
        # Non-overlapping cells on a grid of 16-aligned offsets, centred in the picture.
        nx, ny = w // size, h // size
        x0, y0 = ((w - nx * size) // 2) & ~15, ((h - ny * size) // 2) & ~15
        cells = [(x0 + i * size, y0 + j * size) for j in range(ny) for i in range(nx)]
        slots[p] = [cells[k] for k in rng.permutation(len(cells))]
    # Round-robin over the photos, so that photos with few cells are made up for by the others.
    chosen = []
    for k in range(max(len(v) for v in slots.values())):
        for p in used:
            if k < len(slots[p]) and len(chosen) < count:
                chosen.append((p, slots[p][k]))
    out = []
    for p, (x, y) in sorted(chosen):
        name = os.path.join(folder, "c%02d_%05d_%05d.bmp" % (p, x, y))
        if not os.path.exists(name):
            if jpeg:
                cut = name[:-4] + ".jpg"
                with open(cut + ".tmp", "wb") as f:
                    subprocess.run(["jpegtran", "-copy", "none", "-crop", "%dx%d+%d+%d" % (size, size, x, y),
                                    photos[p]], stdout=f, check=True)
                os.replace(cut + ".tmp", cut)
                source = cut
            else:
                source = photos[p]
            with Image.open(source) as im:
                im = im.convert("RGB")
                if not jpeg:
                    im = im.crop((x, y, x + size, y + size))
                if im.size != (size, size):
                    raise RuntimeError("%s: crop of %s" % (name, im.size))
                im.save(name, format="BMP")
        out.append((name, p))
    return out
