// The client layer: reply forms, rejections as error text, token handling, events.
import { describe, expect, it } from 'vitest';
import { createBackend, takeToken, TOKEN_STORAGE_KEY } from './backend';

type Call = { url: string; init: RequestInit };

function fakeFetch(reply: () => Response, calls: Call[] = []): typeof fetch {
	return (async (url: string, init: RequestInit) => {
		calls.push({ url, init });
		return reply();
	}) as unknown as typeof fetch;
}

class FakeSource {
	readyState = 0;
	url: string;
	listeners = new Map<string, ((e: MessageEvent) => void)[]>();
	constructor(url: string) {
		this.url = url;
	}
	addEventListener(type: string, l: (e: MessageEvent) => void) {
		this.listeners.set(type, [...(this.listeners.get(type) ?? []), l]);
	}
	removeEventListener() {}
	close() {}
	fire(type: string, data?: string) {
		if (type === 'open') this.readyState = 1;
		for (const l of this.listeners.get(type) ?? []) l({ data } as MessageEvent);
	}
}

describe('invoke', () => {
	it.each([
		['JSON reply', new Response('{"a":[1,2]}', { headers: { 'content-type': 'application/json; charset=utf-8' } }), { a: [1, 2] }],
		['null reply', new Response('null', { headers: { 'content-type': 'application/json; charset=utf-8' } }), null],
	])('%s is parsed', async (_name, response, expected) => {
		const b = createBackend({ fetch: fakeFetch(() => response), token: 't' });
		await expect(b.invoke('grid', { filter: {} })).resolves.toEqual(expected);
	});

	it('byte replies arrive as an ArrayBuffer', async () => {
		const bytes = new Uint8Array([1, 0, 255]);
		const b = createBackend({
			fetch: fakeFetch(() => new Response(bytes, { headers: { 'content-type': 'application/octet-stream' } })),
			token: 't'
		});
		const reply = (await b.invoke('grid')) as ArrayBuffer;
		expect([...new Uint8Array(reply)]).toEqual([1, 0, 255]);
	});

	it.each([422, 403, 400, 500])('a %i reply rejects with its body text', async (status) => {
		const b = createBackend({ fetch: fakeFetch(() => new Response('the error text', { status })), token: 't' });
		await expect(b.invoke('set_star')).rejects.toBe('the error text');
	});

	it('sends the token header and a JSON object body to the command route', async () => {
		const calls: Call[] = [];
		const b = createBackend({ fetch: fakeFetch(() => new Response('null'), calls), token: 'tok' });
		await b.invoke('startup_ready');
		await b.window('minimize');
		expect(calls.map((c) => c.url)).toEqual(['/__invoke/startup_ready', '/__window/minimize']);
		expect((calls[0].init.headers as Record<string, string>)['X-Kestil-Token']).toBe('tok');
		expect(calls[0].init.body).toBe('{}');
	});

	it('a network failure rejects with a text', async () => {
		const b = createBackend({
			fetch: (async () => {
				throw new TypeError('connection refused');
			}) as unknown as typeof fetch,
			token: null
		});
		await expect(b.invoke('config')).rejects.toMatch(/cannot be reached/);
	});
});

describe('takeToken', () => {
	it('takes the token from the address and keeps it for a reload', () => {
		const store = new Map<string, string>();
		const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
		expect(takeToken('?token=abc', storage)).toBe('abc');
		expect(store.get(TOKEN_STORAGE_KEY)).toBe('abc');
		expect(takeToken('', storage)).toBe('abc');
		expect(takeToken('', null)).toBeNull();
	});
});

describe('listen', () => {
	it('resolves once the stream is open and hands each payload to the handler until unlistened', async () => {
		let source: FakeSource | null = null;
		const b = createBackend({
			fetch: fakeFetch(() => new Response('null')),
			token: 'a b',
			openEvents: (url) => (source = new FakeSource(url))
		});
		const seen: unknown[] = [];
		let ready = false;
		const pending = b.listen('library-changed', (e) => seen.push(e.payload)).then((off) => {
			ready = true;
			return off;
		});
		await Promise.resolve();
		expect(ready).toBe(false);
		// EventSource cannot send a header: the token rides in the path.
		expect(source!.url).toBe('/t/a%20b/__events');
		source!.fire('open');
		const off = await pending;
		source!.fire('library-changed', 'true');
		source!.fire('library-changed', 'not json');
		off();
		source!.fire('library-changed', '{"x":1}');
		expect(seen).toEqual([true]);
	});
});

describe('failures of the transport', () => {
	it('a reply that is not JSON rejects with a text', async () => {
		const b = createBackend({ fetch: fakeFetch(() => new Response('<html>', { headers: { 'content-type': 'text/html' } })), token: 't' });
		await expect(b.invoke('config')).rejects.toMatch(/not JSON/);
	});

	it('a stream the browser gives up on before it opens fails the subscription, and a later one starts a new stream', async () => {
		const sources: FakeSource[] = [];
		const b = createBackend({ fetch: fakeFetch(() => new Response('null')), token: 't', openEvents: (url) => {
			const s = new FakeSource(url);
			sources.push(s);
			return s;
		} });
		const seen: unknown[] = [];
		const pending = b.listen('library-changed', (e) => seen.push(e.payload));
		sources[0].readyState = 2;
		sources[0].fire('error');
		await expect(pending).rejects.toMatch(/could not be opened/);
		sources[0].fire('library-changed', 'true');
		expect(seen).toEqual([]);

		const again = b.listen('library-changed', (e) => seen.push(e.payload));
		expect(sources).toHaveLength(2);
		sources[1].fire('open');
		await again;
		sources[1].fire('library-changed', '1');
		expect(seen).toEqual([1]);
	});

	it('an error while the stream reconnects keeps the subscriptions', async () => {
		let source: FakeSource | null = null;
		const b = createBackend({ fetch: fakeFetch(() => new Response('null')), token: 't', openEvents: (url) => (source = new FakeSource(url)) });
		const seen: unknown[] = [];
		const pending = b.listen('thumbs-ready', (e) => seen.push(e.payload));
		source!.fire('open');
		await pending;
		source!.readyState = 0;
		source!.fire('error');
		source!.fire('thumbs-ready', '{"ids":[1]}');
		expect(seen).toEqual([{ ids: [1] }]);
	});

	it('tells each break of the stream', async () => {
		let source: FakeSource | null = null;
		let breaks = 0;
		const b = createBackend({ fetch: fakeFetch(() => new Response('null')), token: 't', openEvents: (url) => (source = new FakeSource(url)), onStreamError: () => breaks++ });
		const pending = b.listen('shutdown-progress', () => {});
		source!.fire('open');
		await pending;
		expect(breaks).toBe(0);
		source!.fire('error');
		source!.fire('error');
		expect(breaks).toBe(2);
	});

	it('knows it is inside the shell exactly when it has a token', () => {
		expect(createBackend({ fetch: fakeFetch(() => new Response('null')), token: 't' }).insideShell).toBe(true);
		expect(createBackend({ fetch: fakeFetch(() => new Response('null')), token: null }).insideShell).toBe(false);
	});
});

describe('openUrl', () => {
	const json = (text: string) => () => new Response(text, { headers: { 'content-type': 'application/json; charset=utf-8' } });
	it.each([
		['the desktop opened it', 'null', []],
		['a browser tab is told to open it', '"browser"', ['https://example.org/?q=a']]
	])('%s', async (_what, reply, tabs) => {
		const opened: string[] = [];
		const b = createBackend({ fetch: fakeFetch(json(reply)), token: 't', openTab: (url) => opened.push(url) });
		await b.openUrl('https://example.org/?q=a');
		expect(opened).toEqual(tabs);
	});

	it('a URL the shell refuses is not opened', async () => {
		const opened: string[] = [];
		const b = createBackend({ fetch: fakeFetch(() => new Response('URL not allowed', { status: 403 })), token: 't', openTab: (url) => opened.push(url) });
		await expect(b.openUrl('file:///etc/passwd')).rejects.toBe('URL not allowed');
		expect(opened).toEqual([]);
	});
});
