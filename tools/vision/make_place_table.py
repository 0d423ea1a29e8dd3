#!/usr/bin/env python3
"""Writes the offline place table the reverse geocoder loads: the GeoNames
cities (CC-BY 4.0, www.geonames.org) that the system's libgeonames carries,
with country names from iso-codes.

The library is GPL and runs here, at build time, only: the application reads
the table it leaves and links nothing of it.

Table: a first line "tolvane-places 1", then one line per city, fields
separated by tabs: latitude, longitude, population, ISO country code,
country, state, name.

Usage: make_place_table.py <output file> [iso_3166-1.json]
"""
import ctypes
import json
import os
import sys

ISO_CODES = "/usr/share/iso-codes/json/iso_3166-1.json"


def load_library():
    os.environ["LANGUAGE"] = "C"  # untranslated names
    lib = ctypes.CDLL("libgeonames.so.0")
    lib.geonames_get_n_cities.restype = ctypes.c_uint
    lib.geonames_get_city.restype = ctypes.c_void_p
    lib.geonames_get_city.argtypes = [ctypes.c_uint]
    lib.geonames_city_free.argtypes = [ctypes.c_void_p]
    for field in ("name", "state", "country", "country_code"):
        getter = getattr(lib, "geonames_city_get_" + field)
        getter.restype = ctypes.c_char_p
        getter.argtypes = [ctypes.c_void_p]
    for field in ("latitude", "longitude"):
        getter = getattr(lib, "geonames_city_get_" + field)
        getter.restype = ctypes.c_double
        getter.argtypes = [ctypes.c_void_p]
    lib.geonames_city_get_population.restype = ctypes.c_uint
    lib.geonames_city_get_population.argtypes = [ctypes.c_void_p]
    return lib


def country_names(path):
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)["3166-1"]
    return {e["alpha_2"]: e.get("common_name", e["name"]) for e in entries}


def clean(raw):
    text = (raw or b"").decode("utf-8", "replace")
    return " ".join(text.replace("\t", " ").split())


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_place_table.py <output file> [iso_3166-1.json]")
    names = country_names(sys.argv[2] if len(sys.argv) == 3 else ISO_CODES)
    lib = load_library()
    rows = []
    for index in range(lib.geonames_get_n_cities()):
        city = lib.geonames_get_city(index)
        if not city:
            continue
        code = clean(lib.geonames_city_get_country_code(city)).upper()
        row = (lib.geonames_city_get_latitude(city), lib.geonames_city_get_longitude(city),
               lib.geonames_city_get_population(city), code,
               names.get(code, clean(lib.geonames_city_get_country(city))),
               clean(lib.geonames_city_get_state(city)), clean(lib.geonames_city_get_name(city)))
        lib.geonames_city_free(city)
        if row[6]:
            rows.append(row)
    rows.sort(key=lambda r: r[0])
    temporary = sys.argv[1] + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write("tolvane-places 1\n")
        for lat, lon, population, code, country, state, name in rows:
            f.write(f"{lat:.5f}\t{lon:.5f}\t{population}\t{code}\t{country}\t{state}\t{name}\n")
    os.replace(temporary, sys.argv[1])


if __name__ == "__main__":
    main()
