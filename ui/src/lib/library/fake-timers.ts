// A Timers driven by Vitest's fake clock, for the schedulers' tests.
import { vi } from 'vitest';
import type { Timers } from './timers';

export const fakeTimers: Timers = {
	now: () => Date.now(),
	setTimeout: (fn, ms) => setTimeout(fn, ms),
	clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>)
};

export function useFakeClock() {
	vi.useFakeTimers({ now: 1_000_000 });
}
