// A test host whose proxy is set up for bearer auth on a free loopback port, stopped.
import net from 'node:net';
import { startHost } from './driver.mjs';

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The host and the proxy's port.
export async function startProxyHost() {
  const port = await freePort();
  const state = {
    proxy: { hostMode: 'loopback', customHost: '', port, auth: 'bearer' },
    auto_restore: { autoConnectServers: [], autoStartProxy: false },
  };
  const host = await startHost({ files: { 'app_state.json': JSON.stringify(state) } });
  return { host, port };
}
