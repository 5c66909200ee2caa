# The sample bundle that the demo and the benchmarks pack, as shell functions (source this file).
#
#   sample_build DIR [TARGET...]    build quillon-wrapper, quillon-pack and the jars (or only the
#                                   targets given) into DIR (RelWithDebInfo, no tests;
#                                   QUILLON_JOBS=n builds with n jobs)
#   sample_parts BUILD WORK         a small jlink JRE, the sample GU and application folders, a
#                                   splash image and a fresh signing key below WORK
#   sample_bundle BUILD WORK NAME [launchfile options...]
#                                   the offline bundle WORK/bundle/NAME.app (GU 10, JRE 17,
#                                   application 1, JRE name DemoJRE), signed with WORK's key,
#                                   around a stripped copy of the wrapper (as a bundle ships it:
#                                   the tail search reads the executable up to the tail);
#                                   prints the path of its executable
#   sample_home DIR                 a fresh home folder for QUILLON_TEST_HOME (mode 0700)
#   sample_master HOME NAME         the master folder that the bundle NAME installs into

sample_build() {
  local dir=$1
  shift
  local targets=("$@")
  [ ${#targets[@]} -gt 0 ] || targets=(quillon-wrapper quillon-pack java_jars)
  cmake -S "$QUILLON_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLON_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "${QUILLON_JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null
}

sample_parts() {
  local build=$1 work=$2
  local jdk
  jdk=$(sed -n 's/^QUILLON_JDK_HOME:PATH=//p' "$build/CMakeCache.txt")
  mkdir -p "$work/gu" "$work/app"
  rm -rf "$work/jre"
  "$jdk/bin/jlink" --add-modules java.base,java.logging --strip-debug --no-header-files \
    --no-man-pages --output "$work/jre"
  cp "$build/java/samplegu.jar" "$work/gu/"
  cp "$build/java/sampleapp.jar" "$work/app/"
  python3 - "$work/splash.png" <<'PY'
import struct, sys, zlib
w, h = 320, 120
rows = b"".join(b"\0" + b"".join(bytes((40 + x // 4 % 200, 90, 200 - y)) for x in range(w))
                for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
PY
  rm -rf "$work/keys"
  "$build/tools/pack/quillon-pack" keygen --out "$work/keys" >/dev/null
}

sample_bundle() {
  local build=$1 work=$2 name=$3
  shift 3
  local pack=$build/tools/pack/quillon-pack
  "$pack" launchfile --out "$work/QuillonLaunch" --class quillon.samplegu.Main --app-name "$name" \
    --cp samplegu.jar --compat-class quillon.compat.JreCheck "$@"
  rm -rf "$work/bundle/$name.app"
  mkdir -p "$work/bundle"
  strip -o "$work/quillon-wrapper" "$build/src/shell/quillon-wrapper"
  local app
  app=$("$pack" bundle --out "$work/bundle" --wrapper "$work/quillon-wrapper" \
    --app-name "$name" --gu-version 10 --gu-dir "$work/gu" --gu-splash "$work/splash.png" \
    --gu-launch "$work/QuillonLaunch" --jre-version 17 --jre-dir "$work/jre" \
    --app-version 1 --app-dir "$work/app" --key "$work/keys/private.der" \
    --install-type perm_user --update-url http://192.0.2.1/ --param jre_name=DemoJRE)
  echo "$app/Contents/MacOS/$name"
}

sample_home() {
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  mkdir -m 700 "$1"
}

sample_master() {
  echo "$1/Library/Application Support/Quillon-$2"
}
