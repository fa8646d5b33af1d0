// The shutdown as the page shows it: events against the one query after subscribing,
// and the retry of the window's close.
import { describe, expect, it, vi } from 'vitest';
import type { ShutdownStatus } from '$lib/backend-types';
import { ShutdownState } from './shutdown-state.svelte';

function deferred<T>() {
	let resolve!: (v: T) => void;
	const promise = new Promise<T>((res) => (resolve = res));
	return { promise, resolve };
}

const stopping: ShutdownStatus = { phase: 'stopping', message: null };
const saving: ShutdownStatus = { phase: 'saving', message: null };

describe('ShutdownState', () => {
	it('the query’s reply is taken when no event came meanwhile', async () => {
		const changed = vi.fn();
		const state = new ShutdownState(changed);
		expect(state.shuttingDown).toBe(false);
		await state.query({ shutdownStatus: async () => stopping });
		expect(state.status).toEqual(stopping);
		expect(state.shuttingDown).toBe(true);
		expect(changed).toHaveBeenCalledTimes(1);
	});

	it('an event sent while the query runs wins over its reply', async () => {
		const state = new ShutdownState(() => {});
		const reply = deferred<ShutdownStatus>();
		const asked = state.query({ shutdownStatus: () => reply.promise });
		state.progress(saving);
		reply.resolve(stopping);
		await asked;
		expect(state.status).toEqual(saving);
	});

	it('a failed query changes nothing', async () => {
		const state = new ShutdownState(() => {});
		await state.query({ shutdownStatus: async () => Promise.reject('gone') });
		expect(state.status.phase).toBe('idle');
	});

	it('a line lost during a shutdown is the program’s end, told once; outside one it is nothing', () => {
		const ended = vi.fn();
		const state = new ShutdownState(() => {}, ended);
		state.connectionLost();
		expect([state.ended, ended.mock.calls.length]).toEqual([false, 0]);
		state.progress({ phase: 'finished', message: null });
		state.connectionLost();
		state.connectionLost();
		expect([state.ended, ended.mock.calls.length]).toEqual([true, 1]);
	});

	it('a refused retry shows the reason', async () => {
		const state = new ShutdownState(() => {});
		state.retry({ close: async () => Promise.reject('still busy') });
		await new Promise((r) => setTimeout(r, 0));
		expect(state.retryMessage).toBe('still busy');
		state.retry(null);
		expect(state.retryMessage).toBe('still busy');
	});
});
