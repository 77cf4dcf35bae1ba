#!/usr/bin/env bash
# Fails when a source file includes a header of a layer it may not use.
#
# Dependencies point down:
#   app     -> output, gfx, host, platform, the kernel's interface headers,
#              the channel's wire format
#   output  -> the channels' wire formats, gfx, platform
#   kernel, source, effect, vcam, record -> media, gfx, host, platform, the
#              kernel's interface headers (the kernel's own files may also use
#              source, effect, vcam and record: it brings them together)
#   media   -> gfx, platform
#   gfx     -> platform
#   host    -> platform (its files are written as every layer writes them)
#   platform -> nothing of ours
# Nothing includes from app/ but app/ itself and the tests, benches and fuzz
# targets of it (tests/, bench/ and fuzz/ may include anything).
#
# The build enforces most of this too (each folder's target exports only its
# own headers), but a target's dependencies reach further than its folder's
# rules (a stage that links the kernel's interface also sees the host), so
# the rules are checked here over the sources as well.
set -euo pipefail
cd "$(dirname "$0")/.."

# The kernel's interface headers and the channels' wire formats: the parts of
# a folder that layers above or beside it may include.
kernel_api='kernel/i_[a-z_]*\.h|kernel/pendant_info\.h|kernel/play_mode\.h'
wire='vcam/v_cam_frame_packet\.h|vcam/v_sound_packet\.h'

# allowed FOLDER: an extended regex over the include path for FOLDER's files.
allowed() {
    case "$1" in
        platform) echo '^platform/' ;;
        host) echo '^(host|platform)/' ;;
        gfx) echo '^(gfx|platform)/' ;;
        media) echo '^(media|gfx|platform)/' ;;
        kernel) echo '^(kernel|source|effect|vcam|record|media|gfx|host|platform)/' ;;
        source | effect | vcam | record)
            echo "^($1|media|gfx|host|platform)/|^(${kernel_api})\$" ;;
        output) echo "^(output|gfx|platform)/|^(${wire})\$" ;;
        app) echo "^(app|output|gfx|host|platform)/|^(${kernel_api}|${wire})\$" ;;
        *) echo '' ;;
    esac
}

# The kernel's interface headers use the host and platform only.
interface_allowed="^(host|platform)/|^(${kernel_api})\$"

failures=0
while IFS= read -r file; do
    folder=${file%%/*}
    rule=$(allowed "${folder}")
    [[ -n "${rule}" ]] || continue
    if [[ "${file}" =~ ^(${kernel_api})$ ]]; then
        rule=${interface_allowed}
    fi
    # Quoted includes only: "folder/file.h" names one of ours.
    while IFS= read -r hit; do
        line=${hit%%:*}
        header=${hit#*:}
        header=${header#*\"}
        header=${header%%\"*}
        [[ "${header}" == */* ]] || continue
        if ! [[ "${header}" =~ ${rule} ]]; then
            echo "${file}:${line}: ${folder}/ may not include \"${header}\"" >&2
            failures=$((failures + 1))
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${file}" || true)
done < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' '*.hpp' '*.cc' '*.c')

if ((failures > 0)); then
    echo "check-layers: ${failures} include(s) against the layering" >&2
    exit 1
fi
echo "check-layers: every include keeps to the layering"
