#pragma once
// Stand-ins for the speech-to-text program: small shell scripts written into a test folder.
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace bn::capture::testing {

// Checks the whole command line, the working folder and the WAV it is given (reading it several
// times, as a real program may), then prints "samples N". Records the file's own name, as the
// path it was given leads to it ("… (deleted)" once the name is gone), in "last-wav" and "all-wavs". A mismatch writes the reason to "failure" beside the script and exits 3.
inline constexpr const char* kStrictStandIn = R"SH(#!/bin/sh
here=$(cd "$(dirname "$0")" && pwd -P)
fail() { echo "$1" > "$here/failure"; exit 3; }
[ "$#" -eq 7 ] || fail "argument count $#"
[ "$1" = "-m" ] || fail "first argument $1"
[ "$2" = "$STANDIN_EXPECT_MODEL" ] || fail "model $2"
[ "$3" = "-f" ] || fail "third argument $3"
[ "$5" = "-nt" ] && [ "$6" = "-l" ] && [ "$7" = "en" ] || fail "tail $5 $6 $7"
[ "$(pwd -P)" = "$here" ] || fail "working folder $(pwd -P)"
wav="$4"
case "$wav" in /*) ;; *) fail "relative wav $wav" ;; esac
[ -f "$wav" ] || fail "not a file $wav"
[ "$(stat -L -c %a "$wav")" = 600 ] || fail "mode $(stat -L -c %a "$wav")"
# The path leads to the runner's open file; the file's own name is gone from the folder by now.
named=$(readlink "$wav" || echo "$wav")
[ "$(head -c 4 "$wav")" = RIFF ] || fail "no RIFF"
[ "$(dd if="$wav" bs=1 skip=8 count=8 2>/dev/null)" = "WAVEfmt " ] || fail "no WAVEfmt"
[ "$(od -An -tu4 -j24 -N4 "$wav" | tr -d ' ')" = 16000 ] || fail "rate"
[ "$(od -An -tu2 -j22 -N2 "$wav" | tr -d ' ')" = 1 ] || fail "channels"
[ "$(od -An -tu2 -j34 -N2 "$wav" | tr -d ' ')" = 16 ] || fail "bits"
data=$(od -An -tu4 -j40 -N4 "$wav" | tr -d ' ')
riff=$(od -An -tu4 -j4 -N4 "$wav" | tr -d ' ')
size=$(stat -L -c %s "$wav")
[ "$size" -eq $((44 + data)) ] && [ "$riff" -eq $((36 + data)) ] || fail "sizes $size $riff $data"
echo "$named" > "$here/last-wav"
echo "$named" >> "$here/all-wavs"
printf '  samples %s \n' $((data / 2))
)SH";

inline void write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << body;
  ::chmod(path.c_str(), 0755);
}

// A stand-in that prints `out` (printf format, so "\377" is a raw byte) and exits with `code`.
inline std::string printing_stand_in(const std::string& out, int code) {
  return "#!/bin/sh\nprintf '" + out + "'\nexit " + std::to_string(code) + "\n";
}

}  // namespace bn::capture::testing
