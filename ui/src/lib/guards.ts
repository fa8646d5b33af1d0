// How views keep late replies and late subscriptions from acting after they stopped
// mattering. The page runs on one thread; these are counters and flags, not locks.
import type { Unlisten } from './backend';

// One counter per kind of request: a reply is applied only while its ticket is the
// latest one and the view is still open.
export class RequestCounter {
	#count = 0;
	#closed = false;

	next(): number {
		return ++this.#count;
	}

	// The ticket of the latest request, for later steps of the same work.
	latest(): number {
		return this.#count;
	}

	// Voids every reply in flight without closing the view.
	invalidate(): void {
		this.#count += 1;
	}

	isCurrent(ticket: number): boolean {
		return !this.#closed && ticket === this.#count;
	}

	close(): void {
		this.#closed = true;
	}

	get closed(): boolean {
		return this.#closed;
	}

	// Runs `apply` with the outcome only while the ticket is still current.
	async guard<T>(work: Promise<T>, apply: { ok?: (value: T) => void; fail?: (error: unknown) => void }): Promise<void> {
		const ticket = this.next();
		try {
			const value = await work;
			if (this.isCurrent(ticket)) apply.ok?.(value);
		} catch (e) {
			if (this.isCurrent(ticket)) apply.fail?.(e);
		}
	}
}

// The subscriptions of one view: ended together when the view closes, including those
// whose subscription completes only after that.
export class Subscriptions {
	#offs: Unlisten[] = [];
	#closed = false;

	async add(subscription: Promise<Unlisten>): Promise<boolean> {
		const off = await subscription;
		if (this.#closed) {
			off();
			return false;
		}
		this.#offs.push(off);
		return true;
	}

	close(): void {
		this.#closed = true;
		for (const off of this.#offs.splice(0)) off();
	}
}

// A pause status is taken only when its revision is a finite number above the one held.
export function isNewerRevision(held: number, incoming: unknown): boolean {
	return typeof incoming === 'number' && Number.isFinite(incoming) && incoming > held;
}
