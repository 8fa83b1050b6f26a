#!/usr/bin/env python3
"""HTTPS server on loopback for the update check's tests.

    manifest_server.py <cert chain pem> <key pem> <routes json> [port]

Routes: {"/path": {"status": 200, "headers": {"Name": "value"}, "body": "text",
"declared_length": 1000, "unannounced": true, "pad": 1000}}; header values go out in UTF-8;
"declared_length" announces more body than is sent, then the connection is closed;
"unannounced" sends no Content-Length and ends the body by closing the connection; "pad" sends
that many letters "a" in place of the first "@PAD@" of the body. Unknown paths get 404. Listens
on the loopback port given, else on a free one; prints "PORT <n>" once listening, then one JSON
line per request: {"method", "path", "headers": [[name, value], ...]}.
"""
import http.server
import json
import ssl
import sys


def main():
    cert, key, routes_file = sys.argv[1:4]
    port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    with open(routes_file, encoding="utf-8") as f:
        routes = json.load(f)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            print(json.dumps({"method": self.command, "path": self.path,
                              "headers": [[k, v] for k, v in self.headers.items()]}),
                  flush=True)
            route = routes.get(self.path, {"status": 404, "body": ""})
            body = route.get("body", "").encode("utf-8")
            pad = route.get("pad", 0)
            head, _, tail = body.partition(b"@PAD@") if pad else (body, b"", b"")
            length = len(head) + pad + len(tail)
            self.send_response(route["status"])
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value.encode("utf-8").decode("latin-1"))
            if not route.get("unannounced"):
                self.send_header("Content-Length", str(route.get("declared_length", length)))
            if "declared_length" in route or route.get("unannounced"):
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            try:
                self.wfile.write(head)
                chunk = b"a" * (1 << 20)
                for start in range(0, pad, len(chunk)):
                    self.wfile.write(chunk[:min(len(chunk), pad - start)])
                self.wfile.write(tail)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True  # the client stopped reading

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
