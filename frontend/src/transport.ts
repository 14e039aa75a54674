// The one way the page reaches the back end.
//
// In the window, the shell installs a WebKit script message handler named "zarvo" whose
// postMessage takes one JSON text, {"cmd": name, "args": object}, and returns a promise
// of the result as JSON text, or rejects with an Error carrying the back end's error
// text. Events and channel messages come the other way: the shell calls
// __zarvo_deliver with a JSON text {"handler": callbackId, "message": value}.
//
// Every call rejects with a plain string (the back end's text), never an Error, so the
// interface can show what it got without unwrapping.

interface ScriptMessageHandler {
  postMessage(text: string): Promise<unknown>;
}

interface ShellGlobals {
  webkit?: { messageHandlers?: { zarvo?: ScriptMessageHandler } };
  __zarvo_deliver?: (text: string) => void;
}

// In the page globalThis is window; under the unit tests it is node's global object.
const host = globalThis as unknown as ShellGlobals;

export const NOT_IN_WINDOW =
  "The back end is not reachable: this page is not running inside the MCP Zarvo window";

/** An event as the back end delivers it to a listener. */
export interface BackendEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

type Callback = (message: unknown) => void;

const callbacks = new Map<number, Callback>();
let lastCallbackId = 0;

function registerCallback(fn: Callback): number {
  lastCallbackId += 1;
  callbacks.set(lastCallbackId, fn);
  return lastCallbackId;
}

// WebKit rejects with an Error; one made in another script world fails instanceof, so
// any object with a text message counts.
function errorText(reason: unknown): string {
  if (typeof reason === "object" && reason !== null) {
    const { message } = reason as { message?: unknown };
    if (typeof message === "string") return message;
  }
  return String(reason);
}

/** Calls a command and resolves with its result as JSON text, unparsed. */
export function invokeRaw(cmd: string, args: object = {}): Promise<string> {
  const handler = host.webkit?.messageHandlers?.zarvo;
  if (!handler) return Promise.reject(NOT_IN_WINDOW);
  let reply: Promise<unknown>;
  try {
    // Channels in args serialise as their callback ids (Channel.toJSON).
    reply = Promise.resolve(handler.postMessage(JSON.stringify({ cmd, args })));
  } catch (e) {
    // Arguments that have no JSON form (a BigInt, a cycle) fail here, before anything is sent.
    return Promise.reject(errorText(e));
  }
  return reply.then(
    (text) => {
      if (typeof text !== "string") throw `The reply to ${cmd} is not JSON text`;
      return text;
    },
    (reason: unknown) => {
      throw errorText(reason);
    },
  );
}

/** Calls a command and resolves with its parsed JSON result. */
export async function invoke<T>(cmd: string, args: object = {}): Promise<T> {
  const text = await invokeRaw(cmd, args);
  try {
    return JSON.parse(text) as T;
  } catch {
    throw `The reply to ${cmd} is not JSON text`;
  }
}

/**
 * Subscribes to a back-end event. The returned function ends the subscription; the
 * handler is not called again once it has been called.
 */
export async function listen<T>(
  event: string,
  handler: (e: BackendEvent<T>) => void,
): Promise<UnlistenFn> {
  const callbackId = registerCallback((message) => handler(message as BackendEvent<T>));
  let listenerId: number;
  try {
    listenerId = await invoke<number>("plugin:event|listen", { event, handler: callbackId });
  } catch (e) {
    callbacks.delete(callbackId);
    throw e;
  }
  let ended = false;
  return async () => {
    if (ended) return;
    ended = true;
    // Dropped first: an event already on its way when unlisten is asked is not delivered.
    callbacks.delete(callbackId);
    await invoke<unknown>("plugin:event|unlisten", { event, eventId: listenerId });
  };
}

/**
 * A stream of messages from one command back to the page (progress of a run, say).
 * Passed inside a command's arguments it serialises as its id, which the back end
 * addresses its messages to.
 */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = registerCallback((message) => this.onmessage(message as T));
  }

  /** Stops delivery to this channel; later messages for its id are ignored. */
  close(): void {
    callbacks.delete(this.id);
  }

  toJSON(): number {
    return this.id;
  }
}

// Called by the shell for every event and channel message. It must never throw: an
// exception would surface in the shell's call, not here, so bad texts and unknown ids are
// dropped and a handler's own exception is reported on the console.
function deliver(text: string): void {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return;
  const { handler, message } = parsed as { handler?: unknown; message?: unknown };
  if (typeof handler !== "number" || !Number.isInteger(handler) || handler <= 0) return;
  if (!("message" in parsed)) return;
  const callback = callbacks.get(handler);
  if (!callback) return;
  try {
    callback(message);
  } catch (e) {
    console.error("event handler failed:", e);
  }
}

host.__zarvo_deliver = deliver;
