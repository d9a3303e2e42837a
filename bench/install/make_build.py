#!/usr/bin/env python3
"""Generates a main-build version for the install benchmark.

Usage: make_build.py SITE-DIR BASE-URL

Writes into SITE-DIR: runtime.zip (about 1 GiB: many files, deflated, with
launch-profile.json), mods/mod-NNN.jar (200 small mods) and artifacts.json,
the manifest's artifact list without addresses' host (run.sh signs the
manifest once the server's address is known).
"""
import hashlib
import json
import os
import random
import sys
import zipfile

site, base_url = sys.argv[1], sys.argv[2].rstrip("/")
os.makedirs(os.path.join(site, "mods"), exist_ok=True)
rng = random.Random(7)

runtime = os.path.join(site, "runtime.zip")
PROFILE = {"java": "java", "working_directory": "game", "main_class": "Main",
           "classpath": [], "jvm_args": [], "game_args": [], "pack_version": "bench",
           "installation_id": "bench"}
with zipfile.ZipFile(runtime, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr("launch-profile.json", json.dumps(PROFILE))
    total = 0
    index = 0
    # Half random bytes (like jars and assets that are compressed already),
    # half text-like bytes that deflate well: 1 GiB once unpacked.
    while total < (1 << 30):
        size = rng.choice([64 << 10, 256 << 10, 1 << 20, 4 << 20])
        if index % 2 == 0:
            data = os.urandom(size)
        else:
            line = ("lib/%06d some.class.Name text that compresses %d\n" % (index, size)).encode()
            data = (line * (size // len(line) + 1))[:size]
        z.writestr("libraries/dir%03d/file%06d.bin" % (index % 97, index), data)
        total += size
        index += 1

artifacts = []


def add(path, file):
    digest = hashlib.sha256()
    with open(file, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    artifacts.append({"path": path, "url": base_url + "/" + os.path.relpath(file, site),
                      "size": os.path.getsize(file), "sha256": digest.hexdigest(),
                      "side": "client"})


add("runtime/runtime.zip", runtime)
for i in range(200):
    mod = os.path.join(site, "mods", "mod-%03d.jar" % i)
    with open(mod, "wb") as f:
        f.write(os.urandom(rng.randint(20 << 10, 200 << 10)))
    add("mods/mod-%03d.jar" % i, mod)

manifest = {"schema": 1, "channel": "stable", "version": "bench-1", "minecraft": "26.2",
            "neoforge": "26.2.0.32-beta", "java": 25, "published_at": "2026-01-01T00:00:00Z",
            "artifacts": artifacts}
with open(os.path.join(site, "manifest.json"), "w") as f:
    json.dump(manifest, f, indent=2)
print("%d files in the runtime, %d artifacts" % (index, len(artifacts)))
