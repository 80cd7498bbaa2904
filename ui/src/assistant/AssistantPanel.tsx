import { FeatureStub } from "../layout/FeatureStub";

// The assistant's conversation, in place of the editor while it is open.
export default function AssistantPanel() {
  return <FeatureStub feature="assistant" />;
}
