#!/usr/bin/env bash
# Draws the two sample pictures of the built-in invoice template with ImageMagick and puts them,
# as Base64, into the template's "logo" and "signature" frames.
#   tools/invoice_template/draw_samples.sh [--help]
set -euo pipefail
if [ "${1:-}" = "--help" ]; then
  sed -n 2,4p "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
root="$(cd "$(dirname "$0")/../.." && pwd)"
template="$root/src/services/invoice_generation/invoice_template.fodt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

convert -size 225x230 xc:white -fill '#9a9a9a' -font DejaVu-Sans-Bold -gravity center -pointsize 30 \
  -annotate +0-18 'LOGO' -pointsize 20 -annotate +0+18 'PLACEHOLDER' -strip "$work/logo.png"
convert -size 820x345 xc:white -fill '#1f4fa8' -font DejaVu-Serif-Italic -pointsize 120 -gravity center \
  -annotate +0-20 'Signature' -stroke '#1f4fa8' -strokewidth 5 -draw 'line 150,290 670,270' -strip "$work/signature.png"

/usr/bin/python3 - "$template" "$work/logo.png" "$work/signature.png" <<'PY'
import base64, re, sys
path, logo, signature = sys.argv[1:4]
text = open(path, encoding="utf-8").read()
def put(text, name, png):
    data = base64.b64encode(open(png, "rb").read()).decode()
    pattern = re.compile(r'(draw:name="%s".*?<office:binary-data>)(.*?)(</office:binary-data>)' % name, re.S)
    return pattern.sub(lambda m: m.group(1) + data + m.group(3), text, count=1)
text = put(put(text, "logo", logo), "signature", signature)
open(path, "w", encoding="utf-8").write(text)
PY
echo "samples drawn into $template"
