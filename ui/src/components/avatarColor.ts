export const AVATAR_COLORS = ["teal", "orange", "pink", "purple"] as const;
export type AvatarColor = (typeof AVATAR_COLORS)[number];

// The same name always gets the same colour.
export function avatarColor(name: string): AvatarColor {
  let hash = 5381;
  for (let i = 0; i < name.length; i++) hash = (Math.imul(hash, 33) + name.charCodeAt(i)) | 0;
  return AVATAR_COLORS[Math.abs(hash) % AVATAR_COLORS.length];
}
