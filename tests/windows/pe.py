"""Reads what the Windows tests check in a PE file (an .exe, .com or .dll):
its header's flags, its sections, and the strings of its version resource,
as Explorer's Properties dialog and Task Manager show them."""

import struct

DYNAMIC_BASE = 0x40  # IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
RT_VERSION = 16


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = pe + 4
        (_, sections, _, self.symbol_table, self.symbols, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != 0x20B:
            raise ValueError("not a 64-bit PE file")
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        directories = optional + 112
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data,
                                                                   directories + 2 * 8)
        self.sections = {}
        table = optional + optional_size
        for i in range(sections):
            name, virtual_size, rva, raw_size, raw = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            name = name.rstrip(b"\0").decode()
            if name.startswith("/"):
                # A longer name (.debug_info, .qtversion) lives in the
                # string table after the symbols, which a strip keeps.
                at = self.symbol_table + 18 * self.symbols + int(name[1:])
                name = data[at:data.index(b"\0", at)].decode()
            self.sections[name] = (rva, max(virtual_size, raw_size), raw)

    def offset(self, rva):
        for start, size, raw in self.sections.values():
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"address {rva:#x} in no section")

    def resources(self, kind):
        """The data of every resource of one type, in every name and language."""
        if not self.resource_rva:
            return []
        base = self.offset(self.resource_rva)
        found = []

        def walk(directory, depth):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data,
                                                   base + directory + 16 + 8 * i)
                if depth == 0 and ident != kind:
                    continue
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, depth + 1)
                else:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    found.append(self.data[self.offset(rva):self.offset(rva) + size])

        walk(0, 0)
        return found

    def version_strings(self):
        """{(block, key): value} of the StringFileInfo, and the Translation
        pairs of the VarFileInfo."""
        strings, translations = {}, []
        for data in self.resources(RT_VERSION):
            _version_block(data, 0, [], strings, translations)
        return strings, translations


def _version_block(data, at, path, strings, translations):
    """One node of VS_VERSIONINFO: length, value length, type, key, padding,
    value, padding, children."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    if kind == 1 and len(path) == 2 and path[0] == "StringFileInfo":
        value = data[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        strings[(path[1], key)] = value
    elif key == "Translation":
        raw = data[value_at:value_at + value_length]
        translations += [struct.unpack_from("<HH", raw, i) for i in range(0, len(raw), 4)]
    size = 2 * value_length if kind == 1 else value_length
    child = (value_at + size + 3) & ~3
    while child < end:
        child_length = struct.unpack_from("<H", data, child)[0]
        if child_length == 0:
            break
        _version_block(data, child, path + [key] if path or key != "VS_VERSION_INFO" else [],
                       strings, translations)
        child = (child + child_length + 3) & ~3
