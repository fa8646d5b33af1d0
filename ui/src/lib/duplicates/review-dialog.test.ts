// The duplicate review dialog's requests against a scripted back end, on a fake clock: joining
// a running review and polling it, start and stop, the groups with their selection, the action
// with its failures, and that nothing is applied once the dialog has gone.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DuplicateActionReply, DuplicateGroup, DuplicateReviewStatus } from '$lib/backend-types';
import { fakeTimers, useFakeClock } from '$lib/library/fake-timers';
import { outcomeOf, POLL_MS, ReviewDialog } from './review-dialog.svelte';
import { GROUPS } from './review-fixture';

const status = (state: DuplicateReviewStatus['state'], over: Partial<DuplicateReviewStatus> = {}): DuplicateReviewStatus => ({
	state,
	checked: 0,
	total: 0,
	groups: 0,
	skipped: 0,
	error: null,
	...over
});

function setup(statuses: DuplicateReviewStatus[], groups: DuplicateGroup[] = GROUPS) {
	const queue = [...statuses];
	const commands = {
		duplicateReviewStatus: vi.fn(async () => queue.shift() ?? status('done')),
		startDuplicateReview: vi.fn(async () => status('running')),
		cancelDuplicateReview: vi.fn(async () => null),
		duplicateReviewGroups: vi.fn(async () => structuredClone(groups)),
		duplicateReviewAction: vi.fn(async (): Promise<DuplicateActionReply> => ({ completed: [], failed: [], groups: [] }))
	};
	const onchanged = vi.fn();
	const busy: boolean[] = [];
	const failures: unknown[] = [];
	const review = new ReviewDialog({ commands, timers: fakeTimers, onchanged, onbusychange: (b) => busy.push(b), onfailure: (m) => failures.push(m) });
	return { commands, review, onchanged, busy, queue, failures };
}

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

describe('ReviewDialog', () => {
	it('joins a running review, polls every 500 ms, and selects every extra once it is done', async () => {
		const { review, commands } = setup([status('running', { checked: 1, total: 4 }), status('running', { checked: 3, total: 4 }), status('done', { groups: 2 })]);
		await review.open();
		expect(review.status.checked).toBe(1);
		expect(review.initialLoading).toBe(false);
		await vi.advanceTimersByTimeAsync(POLL_MS - 1);
		expect(commands.duplicateReviewStatus).toHaveBeenCalledTimes(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(review.status.checked).toBe(3);
		await vi.advanceTimersByTimeAsync(POLL_MS);
		expect(review.status.state).toBe('done');
		expect(review.selection).toEqual([1, 2, 11]);
		expect(review.selectedGroups).toBe(2);
		expect(review.selectedAnnotated).toBe(1);
		await vi.advanceTimersByTimeAsync(5 * POLL_MS);
		expect(commands.duplicateReviewStatus).toHaveBeenCalledTimes(3);
	});

	it('a stop waits for the job to report idle, then offers the start again', async () => {
		const { review, commands } = setup([status('running'), status('running'), status('idle')]);
		await review.open();
		await review.stop();
		expect(commands.cancelDuplicateReview).toHaveBeenCalledTimes(1);
		expect(review.cancelling).toBe(true);
		await vi.advanceTimersByTimeAsync(POLL_MS);
		expect(review.status.state).toBe('idle');
		expect(review.cancelling).toBe(false);
		expect(review.entries).toEqual([]);
	});

	it('a failed request turns the view to error with its text', async () => {
		const { review, commands } = setup([]);
		commands.duplicateReviewStatus.mockRejectedValueOnce('重複確認の状態を読み取れません');
		await review.open();
		expect(review.status).toMatchObject({ state: 'error', error: '重複確認の状態を読み取れません' });
		commands.startDuplicateReview.mockRejectedValueOnce('busy');
		await review.start();
		expect(review.status).toMatchObject({ state: 'error', error: 'busy' });
		expect(review.requestInFlight).toBe(false);
	});

	it('an action with failures keeps the failed items ticked with their messages', async () => {
		const { review, commands, onchanged, busy } = setup([status('done')]);
		await review.open();
		expect(review.askConfirm('trash')).toBe(true);
		commands.duplicateReviewAction.mockResolvedValueOnce({
			completed: [1, 11],
			failed: [{ id: 2, message: 'The file or keeper changed.', alreadyTrashed: false }],
			groups: [{ keep_id: 3, items: GROUPS[0].items.filter((i) => i.id !== 1) }]
		});
		await review.act();
		expect(commands.duplicateReviewAction).toHaveBeenCalledWith('trash', [1, 2, 11], [3, 10]);
		expect(busy).toEqual([true, false]);
		expect(onchanged).toHaveBeenCalledTimes(1);
		expect(review.selection).toEqual([2]);
		expect(review.failures.get(2)).toBe('The file or keeper changed.');
		expect(review.result).toEqual({ kind: 'partial' });
		expect(review.confirmation).toBeNull();
		expect(review.status).toMatchObject({ state: 'done', groups: 1 });
		expect(review.outcome).toEqual({ kind: 'trash', count: 2, bytes: 20 });
	});

	it('says what the action did with the files, also those in the Trash whose records stayed, until the next review', async () => {
		const { review, commands } = setup([status('done')]);
		await review.open();
		review.askConfirm('trash');
		commands.duplicateReviewAction.mockResolvedValueOnce({
			completed: [1, 2, 11],
			failed: [],
			groups: []
		});
		await review.act();
		expect(review.outcome).toEqual({ kind: 'trash', count: 3, bytes: 30 });
		expect(review.entries).toEqual([]);
		await review.start();
		expect(review.outcome).toBeNull();
		expect(outcomeOf('trash', { completed: [1], failed: [{ id: 2, message: 'm', alreadyTrashed: true }], groups: [] }, new Map([[1, 5], [2, 7]]))).toEqual({
			kind: 'trash',
			count: 2,
			bytes: 12
		});
		expect(outcomeOf('exclude', { completed: [], failed: [{ id: 2, message: 'm', alreadyTrashed: false }], groups: [] }, new Map())).toBeNull();
	});

	it('counts items in the Trash whose records stayed, and tells the page nothing when none completed', async () => {
		const { review, commands, onchanged } = setup([status('done')]);
		await review.open();
		review.askConfirm('trash');
		commands.duplicateReviewAction.mockResolvedValueOnce({
			completed: [],
			failed: [{ id: 1, message: 'x', alreadyTrashed: false }],
			groups: GROUPS
		});
		await review.act();
		expect(onchanged).not.toHaveBeenCalled();
		review.askConfirm('trash');
		commands.duplicateReviewAction.mockResolvedValueOnce({
			completed: [1, 2],
			failed: [
				{ id: 1, message: 'moved, not updated', alreadyTrashed: true },
				{ id: 2, message: 'moved, not updated', alreadyTrashed: true }
			],
			groups: [GROUPS[1]]
		});
		await review.act();
		expect(review.alreadyTrashed).toBe(2);
		expect(review.selection).toEqual([]);
	});

	it('a refused action stays in the confirmation with the error', async () => {
		const { review, commands, busy } = setup([status('done')]);
		await review.open();
		review.askConfirm('exclude');
		commands.duplicateReviewAction.mockRejectedValueOnce('A duplicate review or action is already in progress.');
		await review.act();
		expect(review.confirmation).toBe('exclude');
		expect(review.result).toEqual({ kind: 'error', text: 'A duplicate review or action is already in progress.' });
		expect(busy).toEqual([true, false]);
	});

	it('closing while a review runs cancels it and drops the replies still on their way', async () => {
		const { review, commands } = setup([status('running'), status('done')]);
		await review.open();
		review.dispose();
		expect(commands.cancelDuplicateReview).toHaveBeenCalledTimes(1);
		await vi.advanceTimersByTimeAsync(10 * POLL_MS);
		expect(commands.duplicateReviewStatus).toHaveBeenCalledTimes(1);
		expect(review.status.state).toBe('running');
	});

	it('a review that cannot be stopped on closing says so to the page', async () => {
		const { review, commands, failures } = setup([status('running')]);
		await review.open();
		commands.cancelDuplicateReview.mockRejectedValueOnce('the review does not answer');
		review.dispose();
		await vi.advanceTimersByTimeAsync(0);
		expect(failures).toEqual([{ key: 'duplicateReview.scanError', params: { error: 'the review does not answer' } }]);
	});

	it('closing during an action tells the page the action is no longer its concern', async () => {
		const { review, commands, busy } = setup([status('done')]);
		await review.open();
		review.askConfirm('trash');
		let answer!: (r: DuplicateActionReply) => void;
		commands.duplicateReviewAction.mockReturnValueOnce(new Promise((r) => (answer = r)));
		const acting = review.act();
		expect(review.canClose).toBe(false);
		review.dispose();
		answer({ completed: [1], failed: [], groups: [] });
		await acting;
		expect(busy).toEqual([true, false]);
		expect(review.selection).toEqual([1, 2, 11]);
	});

	it('a start discards the groups shown and refuses while a request or the job runs', async () => {
		const { review, commands } = setup([status('done')]);
		await review.open();
		const starting = review.start();
		expect(review.entries).toEqual([]);
		expect(review.selection).toEqual([]);
		await starting;
		expect(review.status.state).toBe('running');
		await review.start();
		expect(commands.startDuplicateReview).toHaveBeenCalledTimes(1);
	});
});
