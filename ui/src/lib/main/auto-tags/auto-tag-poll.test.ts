// The automatic-tag status poll: faster while busy, one question at a time, stopped with
// the page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AutoTagStatus } from '$lib/backend-types';
import { fakeTimers, useFakeClock } from '$lib/library/fake-timers';
import { AUTO_TAG_BUSY_MS, AUTO_TAG_IDLE_MS, AutoTagPoll } from './auto-tag-poll.svelte';

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

const status = (over: Partial<AutoTagStatus>) => ({ ready: true, preparing: false, running: false, ...over }) as AutoTagStatus;

describe('AutoTagPoll', () => {
	it('asks every 400 ms while busy and every 1.5 s otherwise; a failure keeps the status', async () => {
		const replies: (AutoTagStatus | Error)[] = [status({ running: true }), new Error('x'), status({})];
		const query = vi.fn(async () => {
			const r = replies.shift() ?? status({});
			if (r instanceof Error) throw r;
			return r;
		});
		const poll = new AutoTagPoll(query, fakeTimers);
		poll.start();
		await vi.advanceTimersByTimeAsync(0);
		expect(query).toHaveBeenCalledTimes(1);
		expect(poll.status?.running).toBe(true);
		await vi.advanceTimersByTimeAsync(AUTO_TAG_BUSY_MS);
		expect(query).toHaveBeenCalledTimes(2);
		expect(poll.status?.running).toBe(true);
		await vi.advanceTimersByTimeAsync(AUTO_TAG_BUSY_MS);
		expect(query).toHaveBeenCalledTimes(3);
		expect(poll.status?.running).toBe(false);
		await vi.advanceTimersByTimeAsync(AUTO_TAG_IDLE_MS - 1);
		expect(query).toHaveBeenCalledTimes(3);
		await vi.advanceTimersByTimeAsync(1);
		expect(query).toHaveBeenCalledTimes(4);
		poll.stop();
		await vi.advanceTimersByTimeAsync(10 * AUTO_TAG_IDLE_MS);
		expect(query).toHaveBeenCalledTimes(4);
	});

	it('a reply after the page closed schedules nothing, and a question in flight is not asked twice', async () => {
		let answer!: (s: AutoTagStatus) => void;
		const query = vi.fn(() => new Promise<AutoTagStatus>((r) => (answer = r)));
		const poll = new AutoTagPoll(query, fakeTimers);
		poll.start();
		await poll.poll();
		expect(query).toHaveBeenCalledTimes(1);
		poll.stop();
		answer(status({ preparing: true }));
		await vi.advanceTimersByTimeAsync(10 * AUTO_TAG_IDLE_MS);
		expect(query).toHaveBeenCalledTimes(1);
		expect(poll.status?.preparing).toBe(true);
	});

	it('tells the page when a scan has ended, once', async () => {
		const replies = [status({ running: true, done: 1 }), status({ running: true, done: 2 }), status({ done: 2 }), status({ done: 2 })];
		const finished = vi.fn();
		const poll = new AutoTagPoll(async () => replies.shift() ?? status({ done: 2 }), fakeTimers, finished);
		poll.start();
		await vi.advanceTimersByTimeAsync(0);
		await vi.advanceTimersByTimeAsync(AUTO_TAG_BUSY_MS);
		expect(finished).not.toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(AUTO_TAG_BUSY_MS);
		expect(finished).toHaveBeenCalledTimes(1);
		await vi.advanceTimersByTimeAsync(3 * AUTO_TAG_IDLE_MS);
		expect(finished).toHaveBeenCalledTimes(1);
		poll.stop();
	});
});
