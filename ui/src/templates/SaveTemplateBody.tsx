import { FeatureStub } from "../layout/FeatureStub";

// The body of the "Save as template" overlay, below its head.
export default function SaveTemplateBody() {
  return <FeatureStub feature="saveTemplate" />;
}
