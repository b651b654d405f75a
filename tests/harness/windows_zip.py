"""The packed Windows program as the tests read it: what the zip's one folder holds, and a
reader for the parts of its PE files (.exe, .dll) the tests check: time stamps and resources
(icons, version, manifest). Used by the zip's own tests (tests/package/windows_zip_test.py)
and by the tests of the program under Wine (tests/window/wine_window_test.py).
"""

import os
import struct
import tempfile

from harness.pictures import read_bmp

# The files in the zip's one folder, and what each text file must say (among other things).
TEXTS = {
    "README.txt": [r"^Version {version}\.\r$", r"Windows protected your PC", r"Unblock",
                   r"^If nothing happens\r$", r"sprites-{version}\.tar\.gz", r'& "C:\\My Games\\',
                   r"\$LASTEXITCODE", r"%ERRORLEVEL%", r"start /wait sprites\.exe", r"Properties, then the Details tab",
                   r"sprites {version},\s+built from this commit of its source:\s+[0-9a-f]{{40}}\b"],
    "LICENSE.txt": [r"^MIT License", r"Copyright \(c\) \d{{4}} the sprites developers"],
    "licences/SDL.txt": [r"libsdl1\.2, version 1\.2\.15\S*-\d+", r"\n  CVE-2019-7635-\S+\r\n",
                         r"\n  dont_propagate_lpthread\.diff +\(left out\)\r\n",
                         r"placed in the public domain by Sam Lantinga"],
    "licences/LGPL-2.1.txt": [r"GNU LESSER GENERAL PUBLIC LICENSE\s+Version 2\.1"],
    "licences/SDL-debian-copyright.txt": [r"Upstream-Name: Simple DirectMedia Layer", r"License: LGPL-2\.1\+"],
    "licences/mingw-w64-runtime.txt": [r"mingw-w64-x86-64-dev, version \d", r"Zope Public License 2\.1",
                                       r"Lucent Technologies", r"Keith Marshall"],
    "licences/winpthreads.txt": [r"Copyright \(c\) [0-9-]+ the mingw-w64 project\s+Permission is hereby granted",
                                 r"Lockless Inc\."],
    "licences/gcc-runtime.txt": [r"libstdc\+\+", r"GCC RUNTIME LIBRARY EXCEPTION\s+Version 3\.1"],
    "licences/GPL-3.txt": [r"GNU GENERAL PUBLIC LICENSE\s+Version 3"],
}
PACKED = {"sprites.exe", "libSDL-1-2-0.dll", "obrazek.bmp", "pozadi.bmp", *TEXTS}
PE_FILES = ("sprites.exe", "libSDL-1-2-0.dll")
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [16, 24, 32, 48, 256]


def folder_name(version):
    """The zip's one folder, named like the zip."""
    return f"sprites-{version}-windows-x86_64"


class PeFile:
    """The parts of a 64-bit PE file the package tests read: the time stamps and the resources."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file")
        pe, = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", data, pe + 24)[0] != 0x20B:
            raise ValueError("not a 64-bit PE file")
        sections, self.timestamp, _, _, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
        optional = pe + 24
        count, = struct.unpack_from("<I", data, optional + 108)
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(self, rva):
        for size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def directory(self, index):
        """The file offset of data directory `index` (0 exports, 2 resources, 6 debug), or None."""
        rva, size = self.directories[index] if index < len(self.directories) else (0, 0)
        return self.offset(rva) if rva and size else None

    def stamps(self):
        """Every time stamp in the file: the header's, the export directory's, the resource
        directories', the debug entries'."""
        found = {"header": self.timestamp}
        exports = self.directory(0)
        if exports is not None:
            found["exports"] = struct.unpack_from("<I", self.data, exports + 4)[0]
        for path, stamp in self._resource_tables():
            found[f"resources {path}"] = stamp
        debug = self.directory(6)
        if debug is not None:
            for i in range(self.directories[6][1] // 28):
                found[f"debug entry {i}"] = struct.unpack_from("<I", self.data, debug + 28 * i + 4)[0]
        return found

    def resources(self):
        """{(type, name, language): data}; names given as text are upper case, as Windows
        stores and looks them up."""
        found = {}
        self._resource_tables(found)
        return found

    def _resource_tables(self, found=None):
        base = self.directory(2)
        if base is None:
            return []
        stamps = []

        def walk(table, path):
            stamps.append((path, struct.unpack_from("<I", self.data, table + 4)[0]))
            named, numbered = struct.unpack_from("<HH", self.data, table + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, table + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    length, = struct.unpack_from("<H", self.data, at)
                    key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), path + (key,))
                elif found is not None:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    found[path + (key,)] = self.data[self.offset(rva):self.offset(rva) + size]

        walk(base, ())
        return stamps


def resource(resources, kind, name):
    """The data of the resource of that type and name, in whatever language; None if none."""
    for (found_kind, found_name, _), data in resources.items():
        if found_kind == kind and found_name == name:
            return data
    return None


def version_info(data):
    """(file version, product version, {string name: value}) from a VS_VERSIONINFO resource."""
    def node(at):
        length, value_length, text = struct.unpack_from("<HHH", data, at)
        end = at + 6
        while data[end:end + 2] != b"\0\0":
            end += 2
        key = data[at + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        size = value_length * 2 if text else value_length
        value = data[value_at:value_at + size]
        children, child = [], (value_at + size + 3) & ~3
        while child < at + length:
            children.append(node(child))
            child = (child + children[-1][3] + 3) & ~3
        return key, value.decode("utf-16-le").rstrip("\0") if text else value, children, length

    key, fixed, children, _ = node(0)
    if key != "VS_VERSION_INFO" or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise ValueError("not a version resource")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)

    def numbers(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, values, _ in tables:
                strings.update({value_key: value for value_key, value, _, _ in values})
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings


def icon_images(resources, group):
    """{size: icon image data} for the entries of an icon group (RT_GROUP_ICON)."""
    reserved, kind, count = struct.unpack_from("<HHH", group)
    if (reserved, kind) != (0, 1):
        raise ValueError("not an icon group")
    images = {}
    for i in range(count):
        width, height, _, _, _, _, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = resource(resources, RT_ICON, ident)
        if image is None or len(image) != size or width != height:
            raise ValueError(f"icon group entry {i}: no icon {ident} of {size} bytes")
        images[width or 256] = image
    return images


def dib_pixels(image):
    """(width, [(r, g, b, a)] top row first) of a 32-bit icon DIB (colour rows, then mask)."""
    header, width, double_height, _, bits = struct.unpack_from("<IiiHH", image)
    if header != 40 or bits != 32 or double_height != 2 * width:
        raise ValueError(f"not a square 32-bit icon DIB: {header} {width} {double_height} {bits}")
    pixels = []
    for y in reversed(range(width)):  # stored bottom-up
        for x in range(width):
            b, g, r, a = image[40 + 4 * (y * width + x):44 + 4 * (y * width + x)]
            pixels.append((r, g, b, a))
    return width, pixels


def bmp_pixels(data):
    """(width, height, RGB bytes top row first) of a BMP file's bytes."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "picture.bmp")
        with open(path, "wb") as f:
            f.write(data)
        return read_bmp(path)
