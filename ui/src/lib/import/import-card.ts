// What the import card shows for a scan's progress, the newest file and the pause
// phases: its heading, the root's name, the bar, the file line, the preview and the
// labels of its two buttons. Pure: the main page feeds it the events' payloads.
import type { WorkerPhase } from '$lib/backend-types';
import type { ScanFileAdded, ScanProgress } from '$lib/events';
import type { MessageParams } from '$lib/i18n/catalogue';

export interface Text {
	key: string;
	params?: MessageParams;
}

export interface ImportCardInput {
	progress: Partial<ScanProgress> | null;
	latest: Pick<ScanFileAdded, 'root' | 'media_id' | 'filename' | 'added_count'> | null;
	active: boolean;
	importPhase: WorkerPhase;
	thumbnailPhase: WorkerPhase;
	videoPreview: { filename: string; url: string } | null;
	photoPreview: { mediaId: number; filename: string; url: string } | null;
	thumbUrl: (id: number) => string;
}

const count = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : 0);

// The card is up while a root is imported, after a finished scan, or while a worker is
// not running.
export function importCardShown(i: Pick<ImportCardInput, 'progress' | 'active' | 'importPhase' | 'thumbnailPhase'>): boolean {
	return i.active || !!i.progress?.finished || i.importPhase !== 'running' || i.thumbnailPhase !== 'running';
}

export function totalKnown(p: ImportCardInput['progress']): boolean {
	return count(p?.total) > 0;
}

export function percent(p: ImportCardInput['progress']): number {
	if (!totalKnown(p)) return 0;
	return Math.min(100, Math.max(0, Math.round((count(p?.done) / count(p?.total)) * 100)));
}

export function heading(i: Pick<ImportCardInput, 'progress' | 'active' | 'importPhase'>): Text {
	const p = i.progress;
	if (i.importPhase === 'pausing') return { key: 'page.pause.importPausing' };
	if (i.importPhase === 'paused') return { key: 'page.pause.importPaused' };
	if (p?.error) return { key: 'import.failed' };
	if (p?.finished && !i.active) return { key: 'import.complete' };
	if (totalKnown(p)) return { key: 'import.progressTotal', params: { done: count(p?.done), total: count(p?.total) } };
	return { key: 'import.progress', params: { count: count(p?.done) } };
}

// The last non-empty component, split at "/" and "\".
export function lastComponent(path: string | undefined | null): string {
	const parts = (path ?? '').split(/[\\/]/).filter((s) => s !== '');
	return parts.at(-1) ?? '';
}

export function rootName(i: Pick<ImportCardInput, 'progress' | 'latest'>): string {
	return lastComponent(i.progress?.root) || lastComponent(i.latest?.root);
}

export function workerStatus(thumbnailPhase: WorkerPhase): Text | null {
	if (thumbnailPhase === 'pausing') return { key: 'page.pause.thumbnailsPausing' };
	if (thumbnailPhase === 'paused') return { key: 'page.pause.thumbnailsPaused' };
	return null;
}

export function previewUrl(i: ImportCardInput): string {
	return i.videoPreview?.url ?? i.photoPreview?.url ?? (i.latest ? i.thumbUrl(i.latest.media_id) : '');
}

export function previewMediaId(i: ImportCardInput): number | null {
	if (i.videoPreview) return null;
	return i.photoPreview?.mediaId ?? i.latest?.media_id ?? null;
}

export type FileLine = { kind: 'latest'; filename: string } | { kind: 'error'; text: string } | { kind: 'searching' };

export function fileLine(i: ImportCardInput): FileLine {
	if (i.latest || i.videoPreview || i.photoPreview) {
		return { kind: 'latest', filename: i.videoPreview?.filename ?? i.photoPreview?.filename ?? i.latest?.filename ?? '' };
	}
	if (i.progress?.error) return { kind: 'error', text: i.progress.error };
	return { kind: 'searching' };
}

export function pauseButtonLabel(worker: 'import' | 'thumbnails', phase: WorkerPhase): string {
	const base = worker === 'import' ? 'page.pause.import' : 'page.pause.thumbnails';
	if (phase === 'pausing') return `${base}Pausing`;
	return phase === 'paused' ? `${base}Resume` : `${base}Pause`;
}
