"""Writes the CycloneDX 1.5 SBOM of an ostrelay release on standard output.

  sbom.py --version VERSION --commit SHA --components components.env --exe ostrelay.exe
          [--file ostrelay-task.exe ...] --msi ostrelay-VERSION-x64.msi

components.env is what scripts/build-windows wrote: the Debian versions of
the packages whose code ostrelay.exe links statically (curl and nghttp2 as
the source packages compiled, zlib, mingw-w64 and GCC's run-time as the
installed cross packages). The versions come from there and nowhere else.
ostrelay itself is the BOM's subject, with its supplier and licence and the
SHA-256 of ostrelay.exe; the MSI and the other programs the release ships
(--file) are listed as files with their SHA-256. The output depends only on
the arguments, the files' bytes and SOURCE_DATE_EPOCH, so that a rebuild
gives the same bytes.
"""

import argparse
import datetime
import hashlib
import json
import os
import sys
import urllib.parse
import uuid

# Debian package that carries each component, its kind (a source package
# compiled by the build, or an installed binary package) and its licence.
COMPONENTS = [
    # name, Debian package, arch, version key, licence (SPDX), description
    ("curl", "curl", "source", "curl_version", {"id": "curl"},
     "libcurl, HTTP client library (Schannel, HTTP/2)"),
    ("nghttp2", "nghttp2", "source", "nghttp2_version", {"id": "MIT"},
     "HTTP/2 library"),
    ("zlib", "libz-mingw-w64-dev", "all", "zlib_version", {"id": "Zlib"},
     "compression library"),
    ("mingw-w64-crt", "mingw-w64-x86-64-dev", "all", "mingw_version", {"expression": "ZPL-2.1 AND MIT"},
     "mingw-w64 C run-time and Windows import libraries"),
    ("winpthreads", "mingw-w64-x86-64-dev", "all", "mingw_version", {"id": "MIT"},
     "mingw-w64 POSIX threads library"),
    ("gcc-runtime", "gcc-mingw-w64-x86-64-posix-runtime", "amd64", "gcc_version",
     {"expression": "GPL-3.0-or-later WITH GCC-exception-3.1"},
     "GCC run-time libraries libgcc and libstdc++"),
]

# ostrelay's own supplier (the MSI's Manufacturer) and licence: VQT UK's
# software, under VQT UK's own terms, not an open-source licence.
SUPPLIER = {"name": "VQT UK"}
LICENCE = [{"license": {"name": "VQT UK proprietary licence"}}]


def read_env(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                key, _, value = line.partition("=")
                values[key] = value
    return values


def deb_purl(package, version, arch):
    return "pkg:deb/debian/%s@%s?arch=%s&distro=debian-12" % (
        package, urllib.parse.quote(version, safe=""), arch)


def licence(entry):
    if "expression" in entry:
        return [{"expression": entry["expression"]}]
    return [{"license": {"id": entry["id"]}}]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def shipped_file(path, version, description):
    """A file of the release itself (the MSI, a program beside the exe)."""
    name = os.path.basename(path)
    return {
        "type": "file",
        "bom-ref": name,
        "supplier": SUPPLIER,
        "name": name,
        "version": version,
        "description": description,
        "licenses": LICENCE,
        "hashes": [{"alg": "SHA-256", "content": sha256(path)}],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--components", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--msi", required=True)
    parser.add_argument("--file", action="append", default=[])
    args = parser.parse_args()

    env = read_env(args.components)
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    stamp = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    exe_sha256 = sha256(args.exe)

    components = []
    for name, package, arch, key, lic, description in COMPONENTS:
        version = env.get(key, "")
        if not version:
            sys.exit("sbom: %s gives no %s" % (args.components, key))
        components.append({
            "type": "library",
            "bom-ref": name,
            "name": name,
            "version": version,
            "description": description + " (Debian package %s)" % package,
            "licenses": licence(lic),
            "purl": deb_purl(package, version, arch),
        })

    libraries = [c["bom-ref"] for c in components]
    files = [shipped_file(path, args.version, "%s for Windows x64, built from commit %s"
                          % (os.path.basename(path), args.commit)) for path in args.file]
    msi = shipped_file(args.msi, args.version, "Windows Installer package of ostrelay for Windows x64 "
                       "(ostrelay.exe and the files beside it)")
    components += files + [msi]

    ostrelay = {
        "type": "application",
        "bom-ref": "ostrelay",
        "supplier": SUPPLIER,
        "name": "ostrelay",
        "version": args.version,
        "description": "ostrelay.exe for Windows x64, built from commit " + args.commit,
        "licenses": LICENCE,
        "purl": "pkg:generic/ostrelay@%s?vcs_commit=%s" % (args.version, args.commit),
        "hashes": [{"alg": "SHA-256", "content": exe_sha256}],
    }
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": "urn:uuid:%s" % uuid.uuid5(uuid.NAMESPACE_URL,
                                                    "ostrelay/%s/%s/%s" % (args.version, exe_sha256,
                                                                           msi["hashes"][0]["content"])),
        "version": 1,
        "metadata": {
            "timestamp": stamp.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": ostrelay,
            "supplier": SUPPLIER,
        },
        "components": components,
        # ostrelay.exe links the libraries; the MSI carries ostrelay.exe and
        # the other programs.
        "dependencies": [
            {"ref": "ostrelay", "dependsOn": libraries},
            {"ref": msi["bom-ref"], "dependsOn": ["ostrelay"] + [f["bom-ref"] for f in files]},
        ] + [{"ref": ref, "dependsOn": []} for ref in libraries + [f["bom-ref"] for f in files]],
    }
    json.dump(bom, sys.stdout, indent=2, sort_keys=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
