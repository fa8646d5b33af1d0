// A status that both events and a one-time query deliver: the query's reply is taken
// only when nothing was applied since the query was sent, so a newer event always wins
// over an older reply.
export class StatusSlot<T> {
	#revision = 0;

	constructor(
		private readonly apply: (value: T) => void
	) {}

	set(value: T): void {
		this.#revision += 1;
		this.apply(value);
	}

	ticket(): number {
		return this.#revision;
	}

	setIfUnchanged(ticket: number, value: T): boolean {
		if (ticket !== this.#revision) return false;
		this.set(value);
		return true;
	}
}
