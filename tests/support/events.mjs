// The program's event stream as the tests read it.
import { eventually } from './program.mjs';

// Reads the Server-Sent Events of /__events into `events` until `signal` aborts: each as
// {name, payload} with its data parsed, or {name, data} with the data as sent when `raw`.
// Resolves once the stream is open.
export async function listenEvents(origin, token, events, signal, { raw = false } = {}) {
	const res = await fetch(`${origin}/__events`, { headers: { 'X-Kestil-Token': token }, signal });
	if (res.status !== 200) throw new Error(`the event stream answered ${res.status}`);
	const decoder = new TextDecoder();
	let buffer = '';
	(async () => {
		try {
			for await (const chunk of res.body) {
				buffer += decoder.decode(chunk, { stream: true });
				let end;
				while ((end = buffer.indexOf('\n\n')) >= 0) {
					const frame = buffer.slice(0, end);
					buffer = buffer.slice(end + 2);
					const name = frame.match(/^event: (.*)$/m)?.[1];
					const data = [...frame.matchAll(/^data: (.*)$/gm)].map((m) => m[1]).join('\n');
					if (name) events.push(raw ? { name, data } : { name, payload: JSON.parse(data) });
				}
			}
		} catch (e) {
			// The end of the test aborts the stream, and a program that ends closes it ("terminated");
			// anything else is a fault worth seeing.
			if (!signal?.aborted && e?.message !== 'terminated') console.error(`the event stream broke: ${e}`);
		}
	})();
}

// Resolves once `events` has stopped growing for a while: the after-work of a scan (thumbnails,
// a face run) is over. `what` names the step waited for.
export async function untilQuiet(events, what, quietMs = 2500) {
	let seen = -1;
	await eventually(async () => {
		const still = events.length === seen;
		seen = events.length;
		if (!still) await new Promise((r) => setTimeout(r, quietMs));
		return still;
	}, `a quiet event stream after ${what}: ${JSON.stringify(events.slice(-5).map((e) => e.name))}`);
}
