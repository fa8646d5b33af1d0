// Which folder setting governs a folder, and how a choice changes the list. Paths
// compare by their path key (byte-exact, case-sensitive, "/" only, one trailing "/"
// dropped), the back end's own rule, so "/photos" and "/Photos" are two folders.
import type { RootPolicy, RootSetting } from '$lib/backend-types';
import { pathIsWithin, pathKey } from '$lib/path-key';

export const POLICIES: readonly RootPolicy[] = ['once', 'always', 'excluded'];

export function folderKey(path: string): string {
	return pathKey(path);
}

export function sameFolder(a: string, b: string): boolean {
	return folderKey(a) === folderKey(b);
}

// Among the settings that cover the folder (its own, or one of a folder above it), the
// one with the longest key; a child's own setting therefore wins over its parent's.
export function governingSetting(path: string, settings: readonly RootSetting[]): RootSetting | null {
	let best: RootSetting | null = null;
	let bestLength = -1;
	for (const s of settings) {
		if (!pathIsWithin(path, s.path)) continue;
		const length = folderKey(s.path).length;
		if (length > bestLength) {
			best = s;
			bestLength = length;
		}
	}
	return best;
}

export function effectivePolicy(path: string, settings: readonly RootSetting[]): RootPolicy | null {
	return governingSetting(path, settings)?.policy ?? null;
}

// The folder's policy is set by a folder above it, not by an entry of its own.
export function inherited(path: string, settings: readonly RootSetting[]): boolean {
	const g = governingSetting(path, settings);
	return g !== null && !sameFolder(g.path, path);
}

// Choosing a policy drops every entry of the same folder and appends the new one; there
// is no choice that removes an entry ("excluded" stays in the list as an entry).
export function withPolicy(settings: readonly RootSetting[], path: string, policy: RootPolicy): RootSetting[] {
	return [...settings.filter((s) => !sameFolder(s.path, path)).map((s) => ({ ...s })), { path, policy }];
}

// The folders kept in step with the disk, in list order.
export function watchedFolders(settings: readonly RootSetting[]): RootSetting[] {
	return settings.filter((s) => s.policy === 'always');
}

// The roots a setup imports: the paths that are not excluded, one per folder; when two
// entries name the same folder the later path is kept at the earlier one's place.
export function includedRoots(settings: readonly RootSetting[] | null): string[] {
	const roots: string[] = [];
	const at = new Map<string, number>();
	for (const s of settings ?? []) {
		if (s.policy === 'excluded') continue;
		const key = folderKey(s.path);
		const i = at.get(key);
		if (i === undefined) {
			at.set(key, roots.length);
			roots.push(s.path);
		} else roots[i] = s.path;
	}
	return roots;
}

export function copySettings(settings: readonly RootSetting[]): RootSetting[] {
	return settings.map((s) => ({ path: s.path, policy: s.policy }));
}
