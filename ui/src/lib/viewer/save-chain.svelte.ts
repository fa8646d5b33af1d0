// The saves of edits while the viewer is open. Saves of one photo run strictly one after
// the other, so the back end stores a photo's edits in commit order; saves of different
// photos may run together. A photo's save error (the back end's text; the viewer words it
// when it draws it) stays until a later save of it succeeds, and the flush before the host
// leaves the viewer fails with it while any error remains.
import type { Edit, EditHistory, Id } from '$lib/backend-types';
import { errorText } from '$lib/i18n/format';

export interface SaveChainDeps {
	setEdit: (id: Id, edit: Edit, history: EditHistory) => Promise<unknown>;
	// an edit of that photo was saved
	saved: (id: Id) => void;
}

export class SaveChain {
	// The back end's error of each photo whose last save failed.
	errors = $state<Record<number, string>>({});
	#numbers = new Map<Id, number>();
	#pending = new Map<Id, Promise<void>>();
	#inFlight = new Set<Promise<void>>();

	constructor(private readonly d: SaveChainDeps) {}

	get busy(): boolean {
		return this.#inFlight.size > 0;
	}

	// Starts a save after the photo's previous one (whose failure does not stop this one).
	// The promise fails with the back end's error.
	save(id: Id, edit: Edit, history: EditHistory): Promise<void> {
		const n = (this.#numbers.get(id) ?? 0) + 1;
		this.#numbers.set(id, n);
		const previous = this.#pending.get(id) ?? Promise.resolve();
		// The previous save showed its own failure; this one runs after it either way.
		const send = () => this.d.setEdit(id, edit, history);
		const run = previous
			.then(send, send)
			.then(
				() => {
					this.d.saved(id);
					if (this.#numbers.get(id) === n) delete this.errors[id];
				},
				(e: unknown) => {
					if (this.#numbers.get(id) === n) this.errors[id] = errorText(e);
					throw e;
				}
			);
		this.#pending.set(id, run);
		this.#inFlight.add(run);
		const settle = () => {
			this.#inFlight.delete(run);
			if (this.#pending.get(id) === run) this.#pending.delete(id);
		};
		run.then(settle, settle);
		return run;
	}

	// Waits for every save in flight; fails with the first failure seen, else with the
	// error of the lowest photo id that still has one.
	async flush(): Promise<void> {
		let failure: { error: unknown } | null = null;
		while (this.#inFlight.size > 0) {
			const results = await Promise.allSettled([...this.#inFlight]);
			for (const r of results) if (r.status === 'rejected' && !failure) failure = { error: r.reason };
		}
		if (failure) throw failure.error;
		const ids = Object.keys(this.errors)
			.map(Number)
			.sort((a, b) => a - b);
		if (ids.length > 0) throw new Error(this.errors[ids[0]]);
	}
}
