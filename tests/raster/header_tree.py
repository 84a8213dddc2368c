#!/usr/bin/python3
"""xml.etree references of the header updaters.

Usage: header_tree.py <file> <edit> [args...]
  The file is a header document, or a level-data file ("XLD." and the 64-bit
  offset of the header text at byte 4) whose header text is read. The edit is
  applied with xml.etree and the resulting tree printed, one line per element:
  depth, tag and text (the text of an element with children is left out when
  it is only white space).

Edits (the rules the updaters follow):
  none                          the tree as it is
  set_element NAME VALUE        text of every top-level NAME, or one appended
  set_version VALUE             text of XRS_TAG_VERSION (none: unchanged)
  remove_element NAME           every top-level NAME removed
  remove_band I                 the I-th XRS_TAG_BAND removed (none: unchanged)
  matrix NAME V1,V2,...         every NAME removed and one appended holding the
                                values as "%f" joined by "," (none: unchanged)
  remove_gcp NAME PURPOSE SAME  every XRS_TAG_GCPSET whose name is NAME, whose
                                purpose word is that of PURPOSE (exact words)
                                and whose position is in SAME (a comma list of
                                the positions whose reference is the set's) removed
  add_gcp JSON                  an XRS_TAG_GCPSET appended from the set in JSON
  add_band JSON                 an XRS_TAG_BAND appended from the band in JSON
"""
import json
import struct
import sys
import xml.etree.ElementTree as ET

PURPOSES = {0: "XRSGCP_IMG_MAP", 1: "XRSGCP_IMG_MAP_DEM", 2: "XRSGCP_IMG_IMG", 3: "XRSGCP_IMG_FILM"}


def load(path):
    data = open(path, "rb").read()
    if data[:4] == b"XLD.":
        (offset,) = struct.unpack("<q", data[4:12])
        data = data[offset:]
    return ET.fromstring(data)


def child(parent, tag, text=None):
    e = ET.SubElement(parent, tag)
    if text is not None and text != "":
        e.text = text
    return e


def add_gcp(root, s):
    e = child(root, "XRS_TAG_GCPSET")
    child(e, "XRS_TAG_GCP_NAME", s["name"])
    word = PURPOSES.get(s["purpose"], "")
    child(e, "XRS_TAG_GCP_PURPOSE", word)
    child(e, "XRS_TAG_GCP_REF_TYPE", "%d" % s["reftype"])
    child(e, "XRS_TAG_GCP_REF_PROJECTIONWKT", s["wkt"])
    for g in s["gcps"]:
        d = child(e, "XRS_TAG_GCP_DATA")
        child(d, "IMG_X", "%.4f" % g[0])
        child(d, "IMG_Y", "%.4f" % g[1])
        child(d, "REF_X", "%.12f" % g[2])
        child(d, "REF_Y", "%.12f" % g[3])
        if word == "XRSGCP_IMG_MAP_DEM":
            child(d, "REF_Z", "%.12f" % g[4])


def add_band(root, b):
    e = child(root, "XRS_TAG_BAND")
    put = lambda tag, text: child(e, "XRS_TAG_BAND_" + tag, text)
    unset = b["unset"]
    put("NX", "%d" % b["nx"])
    put("NY", "%d" % b["ny"])
    put("LEVEL", "%d" % b["level"])
    put("DATATYPE", b["datatype"])
    put("TILEX", "%d" % b["tilex"])
    put("TILEY", "%d" % b["tiley"])
    put("WORLD_PIXEL_ALIGN", "LEFTTOP")
    for tag in ("MIN", "MAX", "MEAN", "STDDEV"):
        put(tag, "%f" % b[tag.lower()])
    put("HISTOGRAM", ",".join("%d" % n for n in b["histogram"]))
    put("NAME", b["name"])
    put("TYPE", b["bandtype"])
    if b["nodata"] != unset:
        put("NULL_VALUE", "%f" % b["nodata"])
    coord = b["coordtype"]
    put("PROJECTIONWKT", {1: "XCC_COORDTYPE_PIXEL", 2: "XCC_COORDTYPE_UNKNOWN", 3: b["wkt"]}.get(coord, ""))
    if coord == 1:
        ulx, uly = 0.0, float(b["ny"])
    else:
        ulx, uly = b["ulx"], b["uly"]
    put("ULX", "%.16f" % ulx)
    put("ULY", "%.16f" % uly)
    put("XPIXELSIZE", "%.16f" % b["psx"])
    put("YPIXELSIZE", "%.16f" % b["psy"])
    for tag in ("SCENEORIENT", "GAIN", "BIAS", "SUN_AZIMUTH", "SUN_ELEVATION"):
        if b[tag.lower()] != unset:
            put(tag, "%f" % b[tag.lower()])
    for tag in ("CENTERX", "CENTERY"):
        if b[tag.lower()] != -2147483648:
            put(tag, "%d" % b[tag.lower()])
    if b["altitude"] != -1:
        put("ALTITUDE", "%d" % b["altitude"])
    for tag in ("INCIDENCEANGLE", "WAVE_LENGTH"):
        if b[tag.lower()] != unset:
            put(tag, "%f" % b[tag.lower()])
    if b["acq_date"] != 0:
        put("ACQ_DATE", "%d" % b["acq_date"])
    put("SENSOR", "%d" % b["sensor"])
    if b["bandtype_code"] == 8:
        for gid, name, count, red, green, blue in b["gis"]:
            g = put("GIS_DATA", None)
            child(g, "GIS_ID", "%d" % gid)
            child(g, "GIS_NAME", name)
            child(g, "GIS_NUMPIXEL", "%d" % count)
            c = child(g, "GIS_COLOR")
            child(c, "RED", "%d" % red)
            child(c, "GREEN", "%d" % green)
            child(c, "BLUE", "%d" % blue)


def edit(root, name, args):
    if name == "none":
        return
    if name == "set_element":
        tag, value = args
        found = root.findall(tag)
        if not found:
            child(root, tag, value)
        for e in found:
            e.text = value
    elif name == "set_version":
        e = root.find("XRS_TAG_VERSION")
        if e is not None:
            e.text = args[0]
    elif name == "remove_element":
        for e in root.findall(args[0]):
            root.remove(e)
    elif name == "remove_band":
        bands = root.findall("XRS_TAG_BAND")
        if int(args[0]) < len(bands):
            root.remove(bands[int(args[0])])
    elif name == "matrix":
        tag, values = args
        found = root.findall(tag)
        if found:
            for e in found:
                root.remove(e)
            child(root, tag, ",".join("%f" % float(v) for v in values.split(",") if v))
    elif name == "remove_gcp":
        gname, purpose, same = args[0], int(args[1]), {int(i) for i in args[2].split(",") if i}
        for i, e in enumerate(root.findall("XRS_TAG_GCPSET")):
            n = e.find("XRS_TAG_GCP_NAME")
            p = e.find("XRS_TAG_GCP_PURPOSE")
            if ((n.text if n is not None else None) or "") == gname and p is not None and \
                    p.text == PURPOSES.get(purpose) and i in same:
                root.remove(e)
    elif name == "add_gcp":
        add_gcp(root, json.load(open(args[0])))
    elif name == "add_band":
        add_band(root, json.load(open(args[0])))
    else:
        sys.exit("unknown edit " + name)


def dump(e, depth=0):
    text = e.text or ""
    if len(e) and not text.strip():
        text = ""
    print("%d %s %s" % (depth, e.tag, json.dumps(text)))
    for c in e:
        dump(c, depth + 1)


def main():
    root = load(sys.argv[1])
    edit(root, sys.argv[2], sys.argv[3:])
    dump(root)


if __name__ == "__main__":
    main()
