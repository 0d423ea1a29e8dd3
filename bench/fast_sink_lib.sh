# A fast upload sink for the throughput benchmarks: nginx on 127.0.0.1 with
# a throw-away configuration, serving TLS with the stand-in's throw-away
# server certificate (so clients trust it through the same CA file as the
# stand-in, checks on), reading and discarding every request body and
# answering an upload with the reply the client expects. The stand-in hashes
# and counts what it receives, which caps both contenders near 275 MB/s; this
# sink does not stand in the way of either.
# Sourced after standin_bench_lib.sh; sets $sink_port; stops nginx on exit.

nginx_exe="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx_exe" ] || { echo "nginx is missing: scripts/install-deps.sh test installs nginx-light" >&2; exit 1; }

sink="$work/sink"
mkdir -p "$sink/tmp"
upload_reply='{"stat":"ok","method":"tolvane.upload","Image":{"ImageUri":"/api/v2/image/sink-0","AlbumImageUri":"/api/v2/album/sink/image/sink-0","StatusImageReplaceUri":""}}'
# nginx cannot take a port the kernel picks, so try random ones until one
# is free.
sink_pid=
stop_sink_and_standin() {
  if [ -n "$sink_pid" ]; then kill "$sink_pid" 2>/dev/null; wait "$sink_pid" 2>/dev/null; fi
  if [ -n "${standin_pid:-}" ]; then kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap stop_sink_and_standin EXIT
sink_up() { (exec 3<>"/dev/tcp/127.0.0.1/$sink_port") 2>/dev/null; }
for _ in $(seq 1 20); do
  sink_port=$((20000 + RANDOM % 40000))
  sink_up && continue  # taken by someone else
  cat >"$sink/nginx.conf" <<CONF
  daemon off;
  master_process off;
  worker_processes 1;
  pid $sink/nginx.pid;
  error_log $sink/error.log warn;
  events { worker_connections 64; }
  http {
    access_log off;
    client_body_temp_path $sink/tmp;
    proxy_temp_path $sink/tmp;
    fastcgi_temp_path $sink/tmp;
    uwsgi_temp_path $sink/tmp;
    scgi_temp_path $sink/tmp;
    server {
      listen 127.0.0.1:$sink_port ssl;
      ssl_certificate $work/tls/server.pem;
      ssl_certificate_key $work/tls/server-key.pem;
      client_max_body_size 0;
      # The reply goes out at once and the body is read and dropped after
      # it; nginx would stop reading a long body after 30 s by default.
      lingering_time 1h;
      lingering_timeout 1h;
      location / {
        default_type application/json;
        return 200 '$upload_reply';
      }
    }
  }
CONF
  "$nginx_exe" -c "$sink/nginx.conf" -p "$sink" 2>>"$sink/error.log" &
  sink_pid=$!
  for _ in $(seq 1 50); do
    sink_up && break
    kill -0 "$sink_pid" 2>/dev/null || break
    sleep 0.1
  done
  sink_up && break
  kill "$sink_pid" 2>/dev/null || true; wait "$sink_pid" 2>/dev/null || true; sink_pid=
done
[ -n "$sink_pid" ] || { echo "nginx did not start" >&2; cat "$sink/error.log" >&2; exit 1; }
