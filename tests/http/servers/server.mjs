// A real node HTTP(S) server for the client tests. Prints "listening <port>" once ready
// and exits when its stdin closes, so it never outlives the test that started it.
//   node server.mjs [--cert file --key file]
//   GET /hello    "hello"
//   GET /peer     the client's port: the same value twice means one kept-alive connection
//   GET /stream   chunked: "first\n", then "second\n" once /release was requested
//   GET /release  lets /stream finish
//   GET /sni      the server name the TLS client sent, "none" without one
//   GET /stall    three bytes of a ten-byte body, then nothing
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

let release;
const released = new Promise((resolve) => { release = resolve; });

function handle(req, res) {
  if (req.url === '/hello') {
    res.setHeader('Content-Type', 'text/plain');
    res.end('hello');
  } else if (req.url === '/peer') {
    res.end(String(req.socket.remotePort));
  } else if (req.url === '/stream') {
    res.setHeader('Content-Type', 'text/plain');
    res.write('first\n');
    released.then(() => res.end('second\n'));
  } else if (req.url === '/sni') {
    res.end(req.socket.servername || 'none');
  } else if (req.url === '/stall') {
    res.writeHead(200, { 'Content-Length': '10' });
    res.write('abc');
  } else if (req.url === '/release') {
    release();
    res.end('released');
  } else {
    res.statusCode = 404;
    res.end('not found');
  }
}

const cert = option('--cert');
const server = cert
  ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(option('--key')) }, handle)
  : http.createServer(handle);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
