// The coalescing of change signals into refreshes, and the user-busy signals.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeTimers, useFakeClock } from './fake-timers';
import { InteractionSignals, RefreshThrottle } from './refresh-throttle';

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

function recorder(runMs = 50) {
	const starts: number[] = [];
	const run = () => {
		starts.push(Date.now() - 1_000_000);
		return new Promise<void>((r) => setTimeout(r, runMs));
	};
	return { starts, run };
}

describe('RefreshThrottle', () => {
	it('ten signals within 100 ms make one refresh at once and one after it ends', async () => {
		const { starts, run } = recorder();
		const throttle = new RefreshThrottle(run, fakeTimers);
		for (let i = 0; i < 10; i++) {
			throttle.request();
			await vi.advanceTimersByTimeAsync(10);
		}
		await vi.advanceTimersByTimeAsync(5000);
		expect(starts).toEqual([0, 500]);
	});

	it.each([
		{ what: 'a signal long after the last run starts at once', gaps: [0, 2000], starts: [0, 2000] },
		{ what: 'a signal 100 ms after a short run waits for the 500 ms', gaps: [0, 100], starts: [0, 500] },
		{ what: 'three spaced signals during a run still make one more', gaps: [0, 10, 20, 30], starts: [0, 500] }
	])('$what', async ({ gaps, starts: expected }) => {
		const { starts, run } = recorder(60);
		const throttle = new RefreshThrottle(run, fakeTimers);
		let at = 0;
		for (const t of gaps) {
			await vi.advanceTimersByTimeAsync(t - at);
			at = t;
			throttle.request();
		}
		await vi.advanceTimersByTimeAsync(5000);
		expect(starts).toEqual(expected);
	});

	it('a long run delays the next to its end', async () => {
		const { starts, run } = recorder(900);
		const throttle = new RefreshThrottle(run, fakeTimers);
		throttle.request();
		await vi.advanceTimersByTimeAsync(100);
		throttle.request();
		await vi.advanceTimersByTimeAsync(5000);
		expect(starts).toHaveLength(2);
		expect(starts[1]).toBeGreaterThanOrEqual(900);
		expect(starts[1]).toBeLessThanOrEqual(901);
	});

	it('a failed run still lets the next one start', async () => {
		const starts: number[] = [];
		const throttle = new RefreshThrottle(async () => {
			starts.push(Date.now() - 1_000_000);
			throw new Error('no grid');
		}, fakeTimers);
		throttle.request();
		await vi.advanceTimersByTimeAsync(0);
		throttle.request();
		await vi.advanceTimersByTimeAsync(1000);
		expect(starts).toEqual([0, 500]);
	});

	it('a removal drops the scheduled run and restarts the window', async () => {
		const { starts, run } = recorder(10);
		const throttle = new RefreshThrottle(run, fakeTimers);
		throttle.request();
		await vi.advanceTimersByTimeAsync(100);
		throttle.request(); // scheduled for 500
		await vi.advanceTimersByTimeAsync(300); // at 400
		throttle.cancelAndRestartWindow();
		throttle.request(); // no sooner than 900
		await vi.advanceTimersByTimeAsync(5000);
		expect(starts).toEqual([0, 900]);
	});

	it('runs nothing after it is closed', async () => {
		const { starts, run } = recorder();
		const throttle = new RefreshThrottle(run, fakeTimers);
		throttle.request();
		throttle.close();
		throttle.request();
		await vi.advanceTimersByTimeAsync(2000);
		expect(starts).toEqual([]);
	});
});

describe('InteractionSignals', () => {
	it('sends the interaction notice at most once per 100 ms', async () => {
		const notices: number[] = [];
		const signals = new InteractionSignals(() => notices.push(Date.now() - 1_000_000), fakeTimers);
		for (let i = 0; i < 30; i++) {
			signals.notice();
			await vi.advanceTimersByTimeAsync(16);
		}
		expect(notices).toEqual([0, 112, 224, 336, 448]);
	});

	it('continuous wheel turns the throttle on once, and off 700 ms after the last event', async () => {
		const calls: [boolean, number][] = [];
		const signals = new InteractionSignals(() => {}, fakeTimers);
		signals.busy();
		expect(calls).toEqual([]);
		signals.enableThrottle((active) => calls.push([active, Date.now() - 1_000_000]));
		for (let i = 0; i < 50; i++) {
			signals.busy();
			await vi.advanceTimersByTimeAsync(20);
		}
		await vi.advanceTimersByTimeAsync(2000);
		expect(calls).toEqual([
			[true, 0],
			[false, 980 + 700]
		]);
	});
});
