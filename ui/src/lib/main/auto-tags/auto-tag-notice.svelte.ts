// The model preparation panel in the page's stack of notices: shown while the model is being
// prepared and, after the preparation ended, until the user dismisses that ending (a later
// preparation shows its own ending again); its stop button sends one stop at a time.
import { isFinished } from '$lib/auto-tags/prepare-panel';
import type { AutoTagStatus } from '$lib/backend-types';
import { errorText } from '$lib/i18n/format';

type Seen = Pick<AutoTagStatus, 'preparing' | 'prepare_stage'>;

export class PrepareNotice {
	stopPending = $state(false);
	#dismissed = $state(false);

	shown(s: Seen | null): boolean {
		if (!s) return false;
		return s.preparing || (isFinished(s.prepare_stage) && !this.#dismissed);
	}

	// Every new status: a running preparation makes its ending worth showing again.
	observe(s: Seen | null): void {
		if (s?.preparing && this.#dismissed) this.#dismissed = false;
	}

	dismiss(): void {
		this.#dismissed = true;
	}

	// Resolves with the error text of a failed stop, or null.
	async stop(s: Seen | null, send: () => Promise<unknown>): Promise<string | null> {
		if (!s?.preparing || this.stopPending) return null;
		this.stopPending = true;
		try {
			await send();
			return null;
		} catch (e) {
			return errorText(e);
		} finally {
			this.stopPending = false;
		}
	}
}
