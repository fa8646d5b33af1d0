#!/usr/bin/env bash
# Installs the page's npm packages (npm ci in ui/) when node_modules is missing or
# package-lock.json changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/../ui"
stamp=node_modules/.kestil-lock-sum
sum="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ ! -d node_modules ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  echo "[ui-deps] npm ci in ui/"
  npm ci --no-audit --no-fund
  echo "$sum" > "$stamp"
fi
