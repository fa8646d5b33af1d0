// The preparation panel's place among the notices: while preparing, after its end until dismissed,
// and again after the next preparation.
import { describe, expect, it, vi } from 'vitest';
import { PrepareNotice } from './auto-tag-notice.svelte';

const s = (preparing: boolean, prepare_stage: string | null) => ({ preparing, prepare_stage });

describe('PrepareNotice', () => {
	it('shows a preparation and its end until the end is dismissed, then the next one', () => {
		const n = new PrepareNotice();
		expect(n.shown(null)).toBe(false);
		expect(n.shown(s(false, null))).toBe(false);
		expect(n.shown(s(true, 'python_venv'))).toBe(true);
		expect(n.shown(s(false, 'failed'))).toBe(true);
		n.dismiss();
		expect(n.shown(s(false, 'failed'))).toBe(false);
		n.observe(s(false, 'failed'));
		expect(n.shown(s(false, 'failed'))).toBe(false);
		n.observe(s(true, 'python_venv'));
		expect(n.shown(s(false, 'complete'))).toBe(true);
	});

	it('stops once at a time and only while preparing, and hands back a failure', async () => {
		const n = new PrepareNotice();
		const send = vi.fn(async () => null);
		expect(await n.stop(s(false, 'complete'), send)).toBeNull();
		expect(send).not.toHaveBeenCalled();
		let release!: () => void;
		send.mockImplementationOnce(() => new Promise((r) => (release = () => r(null))));
		const first = n.stop(s(true, 'dependencies'), send);
		expect(n.stopPending).toBe(true);
		expect(await n.stop(s(true, 'dependencies'), send)).toBeNull();
		expect(send).toHaveBeenCalledTimes(1);
		release();
		expect(await first).toBeNull();
		expect(n.stopPending).toBe(false);
		send.mockRejectedValueOnce('no runtime');
		expect(await n.stop(s(true, 'dependencies'), send)).toBe('no runtime');
	});
});
