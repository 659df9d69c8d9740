#!/usr/bin/env bash
# Load figures for GET "/": the agent against nginx serving a static JSON reply
# of the same size, HTTP/1.1 with wrk (keep-alive, 64 connections) and h2c with
# h2load (64 streams over 8 connections). Prints requests/s, p99 latency,
# errors, the ratio agent/nginx per protocol and the agent's resident memory.
# Builds nothing.
#
#   bench/http_load.sh [BUILD_DIR]       (default: $KIV_BIN_DIR/.., else ./build)
#   DURATION=10 bench/http_load.sh       seconds per measurement
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
if [[ $# -ge 1 ]]; then BIN=$1/bin
elif [[ -n "${KIV_BIN_DIR:-}" ]]; then BIN=$KIV_BIN_DIR
else BIN=$HERE/../build/bin; fi
AGENT_BIN=$BIN/kiv-print-agent
DURATION=${DURATION:-10}
THREADS=$(( $(nproc) < 4 ? $(nproc) : 4 ))
[[ -x "$AGENT_BIN" ]] || { echo "no agent at $AGENT_BIN (build first)" >&2; exit 2; }
for tool in wrk h2load nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/kiv-http-bench.XXXXXX)
AGENT_PID="" NGINX_PID="" SAMPLER_PID=""
cleanup() {
  for pid in $SAMPLER_PID $NGINX_PID $AGENT_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 500); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.02
  done
  echo "nothing listens on $1" >&2; return 1
}
mem_kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# ---- the agent: its own folder, private HOME, no spooler -------------------
AGENT_PORT=$(free_port)
mkdir -p "$WORK/agent" "$WORK/home/.config/KivPrintAgent"
cp "$AGENT_BIN" "$WORK/agent/"
printf 'printer_name = ""\nlisten_port = %d\npaper_width = 32\nauto_start = false\n' "$AGENT_PORT" \
  >"$WORK/home/.config/KivPrintAgent/config.toml"
env -i PATH="$PATH" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" \
  CUPS_SERVER="$WORK/no-cupsd.sock" CUPS_SERVERROOT="$WORK" \
  "$WORK/agent/kiv-print-agent" >"$WORK/agent.out" 2>&1 &
AGENT_PID=$!
wait_port "$AGENT_PORT"
sleep 1
IDLE_RSS=$(mem_kib $AGENT_PID VmRSS)
IDLE_HWM=$(mem_kib $AGENT_PID VmHWM)
BODY=$(curl -s --noproxy '*' "http://127.0.0.1:$AGENT_PORT/")
curl -s --noproxy '*' -D "$WORK/agent.headers" -o /dev/null "http://127.0.0.1:$AGENT_PORT/"

# ---- nginx: the same reply, static -----------------------------------------
NGINX_H1=$(free_port)
NGINX_H2=$(free_port)
mkdir -p "$WORK/nginx"
BODY_ESCAPED=${BODY//\\/\\\\}
BODY_ESCAPED=${BODY_ESCAPED//\'/\\\'}
cat >"$WORK/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  server_tokens off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_H1;
    listen 127.0.0.1:$NGINX_H2 http2;
    http2_max_requests 1000000;
    location = / {
      default_type application/json;
      add_header access-control-allow-origin "*";
      add_header vary "origin, access-control-request-method, access-control-request-headers";
      return 200 '$BODY_ESCAPED';
    }
  }
}
EOF
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" >"$WORK/nginx.out" 2>&1 &
NGINX_PID=$!
wait_port "$NGINX_H1"
wait_port "$NGINX_H2"
curl -s --noproxy '*' -D "$WORK/nginx.headers" -o "$WORK/nginx.body" "http://127.0.0.1:$NGINX_H1/"
cmp -s <(printf '%s' "$BODY") "$WORK/nginx.body" || { echo "nginx reply differs from the agent's" >&2; exit 1; }

# ---- measurements ----------------------------------------------------------
# wrk: "Requests/sec:", the 99% line of --latency, errors and non-2xx answers.
run_wrk() {
  local url=$1 out=$WORK/wrk.out
  wrk -t "$THREADS" -c 64 -d "${DURATION}s" --latency "$url" >"$out"
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  p99=$(awk '$1 == "99%" {print $2}' "$out")
  errors=$(awk '/Socket errors:/ {gsub(",", ""); s += $4 + $6 + $8 + $10} /Non-2xx/ {s += $NF} END {print s + 0}' "$out")
  echo "$rps $p99 $errors"
}
# h2load: req/s from its summary, p99 from the per-request log, failures and errors.
run_h2load() {
  local url=$1 out=$WORK/h2load.out log=$WORK/h2load.log
  h2load -t "$THREADS" -c 8 -m 8 -D "$DURATION" --warm-up-time=1 --log-file="$log" "$url" >"$out"
  local rps p99 errors
  rps=$(awk '/^finished in/ {for (i = 1; i <= NF; i++) if ($(i+1) ~ /^req\/s/) print $i}' "$out")
  p99=$(awk -F'\t' '{print $3}' "$log" | sort -n | awk '{v[NR] = $1} END {i = int(NR * 0.99); if (i < 1) i = 1; printf "%.2fms", v[i] / 1000}')
  # A run in which nothing completed is all errors, whatever the counters say.
  errors=$(awk '/^requests:/ {gsub(",", ""); e = $10 + $12 + $14; if ($6 == 0) e += ($4 > 0 ? $4 : 1); print e}' "$out")
  local non2xx
  non2xx=$(awk '/^status codes:/ {gsub(",", ""); print $5 + $7 + $9}' "$out")
  echo "$rps $p99 $((errors + non2xx))"
}

PEAK_RSS=0
sample_rss() {  # highest VmRSS of the agent, every 100 ms, until killed
  local peak=0 v
  while kill -0 "$AGENT_PID" 2>/dev/null; do
    v=$(mem_kib "$AGENT_PID" VmRSS 2>/dev/null || echo 0)
    ((v > peak)) && { peak=$v; echo "$peak" >"$WORK/peak_rss"; }
    sleep 0.1
  done
}
sample_rss &
SAMPLER_PID=$!

echo "GET / : body $(printf '%s' "$BODY" | wc -c) bytes; agent headers $(($(wc -l <"$WORK/agent.headers") - 2)), nginx headers $(($(wc -l <"$WORK/nginx.headers") - 2))"
echo "load: ${DURATION}s each, $THREADS client threads; wrk -c 64 (HTTP/1.1 keep-alive), h2load -c 8 -m 8 (h2c)"
read -r A1_RPS A1_P99 A1_ERR < <(run_wrk "http://127.0.0.1:$AGENT_PORT/")
read -r A2_RPS A2_P99 A2_ERR < <(run_h2load "http://127.0.0.1:$AGENT_PORT/")
LOAD_RSS=$(mem_kib $AGENT_PID VmRSS)
LOAD_HWM=$(mem_kib $AGENT_PID VmHWM)
kill "$SAMPLER_PID" 2>/dev/null || true; wait "$SAMPLER_PID" 2>/dev/null || true; SAMPLER_PID=""
PEAK_RSS=$(cat "$WORK/peak_rss" 2>/dev/null || echo "$LOAD_RSS")
read -r N1_RPS N1_P99 N1_ERR < <(run_wrk "http://127.0.0.1:$NGINX_H1/")
read -r N2_RPS N2_P99 N2_ERR < <(run_h2load "http://127.0.0.1:$NGINX_H2/")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
verdict() { awk -v v="$1" -v g="$2" -v dir="$3" 'BEGIN {ok = (dir == "min" ? v >= g : v < g); print (ok ? "met" : "MISSED")}'; }
R1=$(ratio "$A1_RPS" "$N1_RPS")
R2=$(ratio "$A2_RPS" "$N2_RPS")

printf '\n%-8s %-7s %14s %10s %8s\n' protocol server "requests/s" p99 errors
printf '%-8s %-7s %14s %10s %8s\n' HTTP/1.1 agent "$A1_RPS" "$A1_P99" "$A1_ERR"
printf '%-8s %-7s %14s %10s %8s\n' HTTP/1.1 nginx "$N1_RPS" "$N1_P99" "$N1_ERR"
printf '%-8s %-7s %14s %10s %8s\n' h2c agent "$A2_RPS" "$A2_P99" "$A2_ERR"
printf '%-8s %-7s %14s %10s %8s\n' h2c nginx "$N2_RPS" "$N2_P99" "$N2_ERR"
echo
echo "ratio agent/nginx: HTTP/1.1 $R1, h2c $R2   (goal >= 0.7: $(verdict "$R1" 0.7 min), $(verdict "$R2" 0.7 min))"
echo "errors: agent $((A1_ERR + A2_ERR)), nginx $((N1_ERR + N2_ERR))   (goal 0: $( ((A1_ERR + A2_ERR == 0)) && echo met || echo MISSED))"
echo "agent memory: idle VmRSS $(mib "$IDLE_RSS") MiB (VmHWM $(mib "$IDLE_HWM") MiB); under load peak VmRSS $(mib "$PEAK_RSS") MiB, after load VmRSS $(mib "$LOAD_RSS") MiB, VmHWM $(mib "$LOAD_HWM") MiB"
echo "idle VmRSS goal < 10 MiB: $(verdict "$IDLE_RSS" 10240 max)"
