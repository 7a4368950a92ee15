#!/usr/bin/env python3
"""Writes iso3166.tsv, the nationality table of the card library, from the npm package
i18n-iso-countries (MIT): its code table (codes.json) and its Chinese short names (langs/zh.json).

    npm pack i18n-iso-countries@7.14.0 && tar xzf i18n-iso-countries-7.14.0.tgz
    resources/countries/make-countries.py package > resources/countries/iso3166.tsv

The build reads only the generated table; run this again to take a newer edition of the package,
and copy its LICENSE into licenses/ under the new version.
"""
import json
import sys
from pathlib import Path


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    package = Path(sys.argv[1])
    version = json.loads((package / "package.json").read_text(encoding="utf-8"))["version"]
    codes = json.loads((package / "codes.json").read_text(encoding="utf-8"))
    names = json.loads((package / "langs" / "zh.json").read_text(encoding="utf-8"))["countries"]
    rows = []
    for entry in codes:
        alpha2, alpha3, numeric = entry[0], entry[1], entry[2]
        name = names.get(alpha2)
        if isinstance(name, list):  # a preferred name first, then others
            name = name[0]
        if not name or len(alpha3) != 3 or not numeric.isdigit():
            continue
        rows.append((alpha3, numeric.zfill(3), alpha2, name))
    rows.sort()
    out = sys.stdout
    out.write(f"# ISO 3166-1 codes with Chinese short names, from i18n-iso-countries {version} (MIT)\n")
    out.write("alpha3\tnumeric\talpha2\tname\n")
    for row in rows:
        out.write("\t".join(row) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
