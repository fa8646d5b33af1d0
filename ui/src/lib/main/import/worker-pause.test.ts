// The workers' pause state on the page: newer revisions only, and the poll while a
// worker is pausing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WorkerPauseStatus } from '$lib/backend-types';
import { fakeTimers, useFakeClock } from '$lib/library/fake-timers';
import { PAUSE_POLL_MS, WorkerPause } from './worker-pause.svelte';

const status = (revision: number, imp: 'running' | 'pausing' | 'paused', thumbs: 'running' | 'pausing' | 'paused' = 'running'): WorkerPauseStatus => ({
	revision,
	import: { phase: imp },
	thumbnails: { phase: thumbs }
});

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

function setup(replies: WorkerPauseStatus[]) {
	let active = true;
	const query = vi.fn(async () => {
		const next = replies.shift();
		if (!next) throw new Error('no reply');
		return next;
	});
	const pause = new WorkerPause(query, () => active, fakeTimers);
	return { pause, query, stop: () => (active = false) };
}

describe('WorkerPause', () => {
	it.each([
		['an older revision', 3, false],
		['the same revision', 5, false],
		['not a number', 'x', false],
		['infinity', Infinity, false],
		['a newer revision', 6, true]
	])('%s is %s taken', (_what, revision, taken) => {
		const { pause } = setup([]);
		pause.apply(status(5, 'paused'));
		pause.apply({ ...status(0, 'running'), revision: revision as number });
		expect(pause.status.import.phase).toBe(taken ? 'running' : 'paused');
	});

	it('asks every 300 ms while a worker pauses, until it settles', async () => {
		const { pause, query } = setup([status(2, 'pausing'), status(3, 'paused')]);
		pause.apply(status(1, 'running', 'pausing'));
		await vi.advanceTimersByTimeAsync(PAUSE_POLL_MS - 1);
		expect(query).not.toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(1);
		expect(query).toHaveBeenCalledTimes(1);
		await vi.advanceTimersByTimeAsync(PAUSE_POLL_MS);
		expect(query).toHaveBeenCalledTimes(2);
		expect(pause.status).toEqual(status(3, 'paused'));
		await vi.advanceTimersByTimeAsync(10 * PAUSE_POLL_MS);
		expect(query).toHaveBeenCalledTimes(2);
	});

	it('stops asking when the page closes or the program shuts down', async () => {
		const { pause, query, stop } = setup([status(2, 'pausing'), status(3, 'pausing')]);
		pause.apply(status(1, 'pausing'));
		await vi.advanceTimersByTimeAsync(PAUSE_POLL_MS);
		expect(query).toHaveBeenCalledTimes(1);
		stop();
		pause.pollRule();
		await vi.advanceTimersByTimeAsync(10 * PAUSE_POLL_MS);
		expect(query).toHaveBeenCalledTimes(1);
	});

	it('a failed question keeps the state, and close cancels the next one', async () => {
		const { pause, query } = setup([]);
		pause.apply(status(1, 'pausing'));
		await vi.advanceTimersByTimeAsync(PAUSE_POLL_MS);
		expect(query).toHaveBeenCalledTimes(1);
		expect(pause.status).toEqual(status(1, 'pausing'));
		pause.pollRule();
		pause.close();
		await vi.advanceTimersByTimeAsync(10 * PAUSE_POLL_MS);
		expect(query).toHaveBeenCalledTimes(1);
	});

	it('the pause buttons: running pauses, paused resumes, nothing while pausing, a failure is told', async () => {
		const { pause } = setup([]);
		const set = vi.fn(async (paused: boolean) => status(pause.status.revision + 1, paused ? 'pausing' : 'running'));
		expect(await pause.toggle('import', set)).toBeNull();
		expect(set).toHaveBeenLastCalledWith(true);
		expect(pause.status.import.phase).toBe('pausing');
		await pause.toggle('import', set);
		expect(set).toHaveBeenCalledTimes(1);
		pause.apply(status(10, 'paused', 'paused'));
		await pause.toggle('import', set);
		expect(set).toHaveBeenLastCalledWith(false);
		expect(await pause.toggle('thumbnails', async () => Promise.reject('worker gone'))).toBe('worker gone');
		pause.close();
	});
});
