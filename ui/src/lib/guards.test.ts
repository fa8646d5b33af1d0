// Late replies and late subscriptions: dropped once they no longer matter.
import { describe, expect, it } from 'vitest';
import { isNewerRevision, RequestCounter, Subscriptions } from './guards';

function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

describe('RequestCounter', () => {
	it('applies only the reply of the latest request, whatever order the replies come in', async () => {
		const counter = new RequestCounter();
		const applied: string[] = [];
		const first = deferred<string>();
		const second = deferred<string>();
		const a = counter.guard(first.promise, { ok: (v) => applied.push(v) });
		const b = counter.guard(second.promise, { ok: (v) => applied.push(v) });
		second.resolve('second');
		first.resolve('first');
		await Promise.all([a, b]);
		expect(applied).toEqual(['second']);
	});

	it('drops a rejection of a stale request without a message', async () => {
		const counter = new RequestCounter();
		const failures: unknown[] = [];
		const first = deferred<string>();
		const a = counter.guard(first.promise, { fail: (e) => failures.push(e) });
		counter.invalidate();
		first.reject('late error');
		await a;
		expect(failures).toEqual([]);
	});

	it('lets later steps share the ticket of the latest request until the next one', () => {
		const counter = new RequestCounter();
		const ticket = counter.next();
		expect(counter.latest()).toBe(ticket);
		expect(counter.isCurrent(counter.latest())).toBe(true);
		counter.invalidate();
		expect(counter.isCurrent(ticket)).toBe(false);
		expect(counter.isCurrent(counter.latest())).toBe(true);
	});

	it('drops every reply once the view has closed', async () => {
		const counter = new RequestCounter();
		const applied: string[] = [];
		const only = deferred<string>();
		const a = counter.guard(only.promise, { ok: (v) => applied.push(v) });
		counter.close();
		only.resolve('after close');
		await a;
		expect(applied).toEqual([]);
		expect(counter.closed).toBe(true);
	});
});

describe('Subscriptions', () => {
	it('ends a subscription that completes after the view closed as soon as it arrives', async () => {
		const subs = new Subscriptions();
		const ended: string[] = [];
		const early = subs.add(Promise.resolve(() => void ended.push('early')));
		await early;
		const late = deferred<() => void>();
		const pending = subs.add(late.promise);
		subs.close();
		expect(ended).toEqual(['early']);
		late.resolve(() => void ended.push('late'));
		expect(await pending).toBe(false);
		expect(ended).toEqual(['early', 'late']);
	});
});

describe('isNewerRevision', () => {
	it.each([
		[3, 4, true],
		[3, 3, false],
		[3, 2, false],
		[-1, 0, true],
		[3, Number.POSITIVE_INFINITY, false],
		[3, Number.NaN, false],
		[3, '5', false],
		[3, undefined, false]
	])('held %s, incoming %s: %s', (held, incoming, newer) => {
		expect(isNewerRevision(held, incoming)).toBe(newer);
	});
});
