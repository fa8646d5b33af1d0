// A status that both events and a one-time query deliver: the query's reply is taken
// only when nothing was applied since the query was sent, so a newer event always wins
// over an older reply.
import { RequestCounter } from '$lib/guards';

export class StatusSlot<T> {
	readonly #revisions = new RequestCounter();

	constructor(
		private readonly apply: (value: T) => void
	) {}

	set(value: T): void {
		this.#revisions.invalidate();
		this.apply(value);
	}

	ticket(): number {
		return this.#revisions.latest();
	}

	setIfUnchanged(ticket: number, value: T): boolean {
		if (!this.#revisions.isCurrent(ticket)) return false;
		this.set(value);
		return true;
	}
}
