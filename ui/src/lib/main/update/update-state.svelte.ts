// The program's update as the page shows it (status, download progress) and the hand-over
// when the back end is ready to install: the version expected after the restart is kept
// in the page's storage, so that the next start can say whether the update took hold.
// Storage is optional: where it cannot be used, the update still installs (the console
// says why).
import type { UpdateStatus } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { errorText } from '$lib/i18n/format';
import type { Message } from '$lib/library/library-state.svelte';
import { logFailure } from '$lib/quiet-failure';

// The page's own version, which an applied update must report.
export const PAGE_VERSION: string = __KESTIL_VERSION__;
export const EXPECTED_VERSION_KEY = 'kestil.update.expectedVersion';

export type UpdateStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

// At start: whether the update installed before this start took hold; null when there
// was none (or storage cannot be read). The record is used once.
export function takeUpdateOutcome(storage: () => UpdateStorage, pageVersion = PAGE_VERSION): Message | null {
	let s: UpdateStorage;
	let expected: string | null;
	try {
		s = storage();
		expected = s.getItem(EXPECTED_VERSION_KEY);
	} catch (e) {
		logFailure('reading the expected version')(e);
		return null;
	}
	if (expected === null) return null;
	const applied = expected !== '' && expected === pageVersion;
	try {
		s.removeItem(EXPECTED_VERSION_KEY);
	} catch (e) {
		logFailure('forgetting the expected version')(e);
	}
	return { key: applied ? 'page.update.applied' : 'page.update.notApplied', params: { version: expected } };
}

export class UpdateState {
	status = $state<UpdateStatus>({
		phase: 'idle',
		currentVersion: PAGE_VERSION,
		version: null,
		notes: null,
		downloadedBytes: 0,
		totalBytes: null,
		error: null
	});

	constructor(
		private readonly commands: Pick<Commands, 'installUpdate'>,
		private readonly storage: () => UpdateStorage
	) {}

	set(status: UpdateStatus): void {
		this.status = status;
	}

	// The event's [downloaded, total] pair.
	progress(p: [number, number | null]): void {
		if (Array.isArray(p)) this.status = { ...this.status, phase: 'downloading', downloadedBytes: p[0], totalBytes: p[1] };
	}

	shutdownReady(): void {
		try {
			if (this.status.version) this.storage().setItem(EXPECTED_VERSION_KEY, this.status.version);
		} catch (e) {
			logFailure('keeping the expected version')(e);
		}
		this.commands.installUpdate().catch((e) => {
			try {
				this.storage().removeItem(EXPECTED_VERSION_KEY);
			} catch (storageError) {
				logFailure('forgetting the expected version')(storageError);
			}
			this.status = { ...this.status, phase: 'error', error: errorText(e) };
		});
	}
}
