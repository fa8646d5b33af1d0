// The page's one transport to the shell, the same in the window and in a browser tab:
// program commands (POST /__invoke/<name>), the page's own window operations
// (POST /__window/<op>) and the event stream (GET /__events, server-sent events). Calls
// carry the token in the X-Kestil-Token header, the event stream in its path (see
// protocol-urls.ts, which also builds the protocols' addresses). A call is rejected with
// the error text the shell or the command gave (any status other than 2xx carries that
// text as its body).
import { eventsUrl } from './protocol-urls';

export const TOKEN_STORAGE_KEY = 'kestil.token';

export type EventHandler = (event: { event: string; payload: unknown }) => void;
export type Unlisten = () => void;

interface EventSourceLike {
	addEventListener(type: string, listener: (e: MessageEvent) => void): void;
	removeEventListener(type: string, listener: (e: MessageEvent) => void): void;
	readonly readyState: number;
	close(): void;
}

export interface BackendDeps {
	fetch: typeof fetch;
	token: string | null;
	openEvents?: (url: string) => EventSourceLike;
	// A browser tab opens a URL that the shell allowed but has no desktop to hand it to.
	openTab?: (url: string) => void;
	// The event stream broke (the browser tries to reconnect by itself).
	onStreamError?: () => void;
}

// The token arrives in the first URL; it is kept for this tab (session storage is per
// origin, port included) so a reload of the bare address still has it. The caller then
// drops it from the visible address.
export function takeToken(search: string, storage: Pick<Storage, 'getItem' | 'setItem'> | null): string | null {
	const fromUrl = new URLSearchParams(search).get('token');
	if (fromUrl) {
		storage?.setItem(TOKEN_STORAGE_KEY, fromUrl);
		return fromUrl;
	}
	return storage?.getItem(TOKEN_STORAGE_KEY) ?? null;
}

const OPEN = 1;
const CLOSED = 2;

export function createBackend(deps: BackendDeps) {
	const headers = (): Record<string, string> => {
		const h: Record<string, string> = { 'Content-Type': 'application/json' };
		if (deps.token) h['X-Kestil-Token'] = deps.token;
		return h;
	};

	async function post(url: string, args?: Record<string, unknown>): Promise<unknown> {
		let res: Response;
		try {
			res = await deps.fetch(url, { method: 'POST', headers: headers(), body: JSON.stringify(args ?? {}) });
		} catch (e) {
			throw `the back end cannot be reached: ${String(e)}`;
		}
		if (!res.ok) throw await res.text();
		const type = res.headers.get('content-type') ?? '';
		if (type.startsWith('application/octet-stream')) return await res.arrayBuffer();
		const text = await res.text();
		try {
			return JSON.parse(text);
		} catch {
			throw `the back end's reply is not JSON: ${text.slice(0, 200)}`;
		}
	}

	let source: EventSourceLike | null = null;
	// Resolves once the stream is open, or with the reason it never will be.
	let opened: Promise<string | null> | null = null;
	const handlers = new Map<string, Set<EventHandler>>();
	const dispatchers = new Map<string, (e: MessageEvent) => void>();

	function forget(s: EventSourceLike) {
		if (source !== s) return;
		source = null;
		opened = null;
		dispatchers.clear();
	}

	function stream(): { source: EventSourceLike; opened: Promise<string | null> } {
		if (source && opened) return { source, opened };
		const open = deps.openEvents ?? ((url: string) => new EventSource(url));
		const s = open(eventsUrl(deps.token));
		source = s;
		// EventSource reconnects by itself after an error; the first open is what counts.
		// A stream that the browser gave up on before it ever opened (refused, not found)
		// fails its subscriptions instead of leaving them pending for ever.
		s.addEventListener('error', () => deps.onStreamError?.());
		const p = new Promise<string | null>((resolve) => {
			if (s.readyState === OPEN) return resolve(null);
			s.addEventListener('open', () => resolve(null));
			s.addEventListener('error', () => {
				if (s.readyState !== CLOSED) return;
				forget(s);
				resolve('the event stream could not be opened');
			});
		});
		opened = p;
		return { source: s, opened: p };
	}

	function dispatcherFor(event: string) {
		return (e: MessageEvent) => {
			let payload: unknown;
			try {
				payload = JSON.parse(e.data);
			} catch {
				console.error(`event ${event}: payload is not JSON`);
				return;
			}
			for (const h of [...(handlers.get(event) ?? [])]) h({ event, payload });
		};
	}

	return {
		// Served by the shell with a token: window operations reach a window (or, in
		// serve mode, are recorded). Without one the window controls do nothing.
		insideShell: deps.token !== null,

		invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
			return post(`/__invoke/${command}`, args) as Promise<T>;
		},

		window<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T> {
			return post(`/__window/${op}`, args) as Promise<T>;
		},

		// Resolves once the stream is open, so no event sent after that is missed.
		async listen(event: string, handler: EventHandler): Promise<Unlisten> {
			let set = handlers.get(event);
			if (!set) {
				set = new Set();
				handlers.set(event, set);
			}
			set.add(handler);
			const { source: s, opened: ready } = stream();
			if (!dispatchers.has(event)) {
				const dispatch = dispatcherFor(event);
				dispatchers.set(event, dispatch);
				s.addEventListener(event, dispatch);
			}
			const failure = await ready;
			if (failure !== null) {
				handlers.get(event)?.delete(handler);
				throw failure;
			}
			return () => {
				handlers.get(event)?.delete(handler);
			};
		},

		pickFolder(title: string): Promise<string | null> {
			return post('/__window/pick_folder', { title }) as Promise<string | null>;
		},

		// The shell checks the URL against its opener scope first; serving a browser tab it
		// answers "browser" and the tab opens the URL in a new tab of its own.
		async openUrl(url: string): Promise<void> {
			const answer = await post('/__window/open_url', { url });
			if (answer === 'browser') deps.openTab?.(url);
		},

		close(): void {
			source?.close();
			source = null;
			opened = null;
			dispatchers.clear();
		}
	};
}

export type Backend = ReturnType<typeof createBackend>;
